/*
 * Checks the byte encoding of SPE report records from both sides: records with fields at their
 * longest must fit the reserved bound and decode to equal values, a small record must give exact
 * bytes, and each shortened one must fail to decode. The helpers build the long records and trim
 * the encoded buffer.
 */
#include "analysis/profile/report_spe_record.hpp"

#include "expect_assertion.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace corvane::analysis::profile {
namespace {

/// A record of n counters whose every field takes its longest encoding.
report_spe_record_t longest_record(std::size_t n, bool with_time_delta)
{
    report_spe_record_t r;
    r.source = std::numeric_limits<std::uint32_t>::max();
    // 2^62 and 2^63 (-2^63 as signed) need all ten bytes of a 64-bit packed integer.
    r.frame = {global_symbol_uid_t{std::uint64_t{1} << 62}, std::uint64_t{1} << 63};
    r.values.pc_top_byte = 0xff;
    for (std::size_t i = 0; i < n; ++i) {
        // The index is one byte, so an n above 256 would wrap and repeat indices. The value 65535
        // packs into three bytes, which makes four per counter.
        r.values.counters.push_back({static_cast<std::uint8_t>(i), std::numeric_limits<std::uint16_t>::max()});
    }
    r.values.events = std::uint64_t{1} << 63;
    r.values.data_source = std::numeric_limits<std::uint16_t>::max();
    r.values.operation_class = 0xff;
    r.values.operation_subclass = 0xff;
    r.values.presence = 0xff;
    if (with_time_delta) {
        r.values.time_delta = std::uint64_t{1} << 62;
    }
    return r;
}

std::vector<std::byte> encode(const report_spe_record_t& r)
{
    std::vector<std::byte> buffer(report_spe_record_bound(r.values.counters.size(), r.values.time_delta.has_value()));
    // The encoder returns the unused tail of the buffer. For one counter and no delta, 61 bytes
    // are reserved and 48 written, so 13 are cut off.
    const std::span<std::byte> rest = encode_report_spe_record(buffer, r.source, r.frame, r.values);
    buffer.resize(buffer.size() - rest.size());
    return buffer;
}

TEST(report_spe_record, the_longest_encodings_fit_the_reservation_and_read_back)
{
    // 256 counters: every index a byte can hold.
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{256}}) {
        for (const bool with_time_delta : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (with_time_delta ? " counters and a time delta" : " counters"));
            const report_spe_record_t r = longest_record(n, with_time_delta);
            const std::vector<std::byte> bytes = encode(r);
            // 5 + 10 + 10 + 1 + count + 10 + 3 + 1 + 1 + 1 + 1, 4 per counter, 10 for the delta.
            const std::size_t count_size = n == 256 ? 2 : 1;
            EXPECT_EQ(bytes.size(), 43 + count_size + 4 * n + (with_time_delta ? 10 : 0));
            EXPECT_EQ(report_spe_record_bound(n, with_time_delta), 55 + 6 * n + (with_time_delta ? 10 : 0));
            EXPECT_EQ(decode_report_spe_record(bytes), r);
        }
    }
}

TEST(report_spe_record, a_short_record_is_fields_written_in_order)
{
    report_spe_record_t r;
    r.source = 3;
    r.frame = {global_symbol_uid_t{2}, 0x40};
    r.values.pc_top_byte = 0x80;
    r.values.counters = {{0, 40}, {1, 10}};
    r.values.events = 6;
    r.values.data_source = 8;
    r.values.operation_class = 1;
    r.values.operation_subclass = 4;
    r.values.presence = 7;
    const auto expected = [](std::initializer_list<int> values) {
        std::vector<std::byte> out;
        for (const int v : values) {
            out.push_back(static_cast<std::byte>(v));
        }
        return out;
    };
    // 0x40 takes two bytes, c0 00, because it is packed as signed and bit 6 of a last byte is the
    // sign. The closing 00 says that no time delta follows.
    EXPECT_EQ(encode(r), expected({0x03, 0x02, 0xc0, 0x00, 0x80, 0x02, 0x00, 0x28, 0x01, 0x0a, 0x06, 0x08, 0x01, 0x04,
                                   0x07, 0x00}));
    r.values.time_delta = 1000;
    // The last 00 becomes 01 and the delta follows: 1000 is 7 * 128 + 104, so 104 with the
    // continuation bit gives e8, then 07.
    EXPECT_EQ(encode(r), expected({0x03, 0x02, 0xc0, 0x00, 0x80, 0x02, 0x00, 0x28, 0x01, 0x0a, 0x06, 0x08, 0x01, 0x04,
                                   0x07, 0x01, 0xe8, 0x07}));
}

TEST(report_spe_record, every_cut_record_is_too_short)
{
    const std::vector<std::byte> bytes = encode(longest_record(2, true));
    // The full 62 bytes are left out, as they decode. A cut inside the delta fails too, because
    // its presence byte announces it.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        test::expect_assertion([&] { decode_report_spe_record(std::span(bytes).first(n)); },
                               "failed to unpack value; chunk too short");
    }
}

}
}
