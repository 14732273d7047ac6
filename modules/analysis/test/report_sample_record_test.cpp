/*
 * Pins the byte layout of one report sample record and the way its encoder and decoder fail. A
 * record is the source, the classification, a frame count with a key and an offset per frame, and
 * a pair count with a column and a value per pair. Each number takes seven bits a byte, low bits
 * first, with the top bit set while more bytes follow and bit 6 of the last byte as the sign. The
 * tests compare encoded samples with bytes built separately, and decode whole, cut and inflated
 * records.
 */
#include "analysis/profile/report_sample_record.hpp"

#include "expect_assertion.hpp"

#include "core/packed_int.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace corvane::analysis::profile {
namespace {

std::vector<std::byte> bytes_of(std::initializer_list<int> values)
{
    std::vector<std::byte> result;
    for (const int v : values) {
        result.push_back(static_cast<std::byte>(v));
    }
    return result;
}

// Encodes into a buffer of the bound's size, then cuts off the unused tail that the encoder
// returns.
std::vector<std::byte> encode(const report_sample_t& s)
{
    std::vector<std::byte> out(report_sample_record_bound(s.frames.size(), s.pairs.size()));
    const auto rest = encode_report_sample(out, s.source, s.classification, s.frames, s.pairs);
    out.resize(out.size() - rest.size());
    return out;
}

TEST(report_sample_record, encodes_every_field_as_a_packed_integer)
{
    report_sample_t sample;
    sample.source = 0xffffffff; // zero-extended: five bytes
    sample.classification = 3;
    // The offset 64 needs two bytes, 0xc0 0x00: a lone 0x40 would have the sign bit set and read
    // as -64. All bits set is -1 and fits in the single byte 0x7f.
    sample.frames = {{global_symbol_uid_t(1), 64}, {global_symbol_uid_t::unknown, 0x1234}};
    sample.pairs = {{backtrace_column_uid_t(2), 1}, {backtrace_column_uid_t::invalid, ~std::uint64_t{0}}};
    const std::vector<std::byte> expected = bytes_of({
        0xff, 0xff, 0xff, 0xff, 0x0f, // source
        0x03,                         // class
        0x02,                         // frame count
        0x01, 0xc0, 0x00,             // frame 1, 64
        0x00, 0xb4, 0x24,             // unknown frame, 0x1234
        0x02,                         // pair count
        0x02, 0x01,                   // column 2, 1
        0x7f, 0x7f,                   // all bits set twice
    });
    EXPECT_EQ(encode(sample), expected);
    EXPECT_EQ(decode_report_sample(expected), sample);
}

// The second record has one frame instead of three and no pairs, so any frame, pair or source left
// over from the first would make the comparison fail.
TEST(report_sample_record, decoding_into_a_used_sample_keeps_only_the_new_record)
{
    report_sample_t large;
    large.source = 9;
    large.frames = {{global_symbol_uid_t(1), 1}, {global_symbol_uid_t(2), 2}, {global_symbol_uid_t(3), 3}};
    large.pairs = {{backtrace_column_uid_t(0), 1}, {backtrace_column_uid_t(1), 5}};
    report_sample_t small;
    small.classification = 2;
    small.frames = {{global_symbol_uid_t(4), 0x400}};
    report_sample_t into;
    decode_report_sample(encode(large), into);
    EXPECT_EQ(into, large);
    decode_report_sample(encode(small), into);
    EXPECT_EQ(into, small);
}

TEST(report_sample_record, cut_or_inflated_records_fail_as_too_short)
{
    report_sample_t sample;
    // The offset 300 takes two bytes, so the cuts below also fall inside a field and not only
    // between fields.
    sample.frames = {{global_symbol_uid_t(7), 300}};
    sample.pairs = {{backtrace_column_uid_t(0), 1}};
    const std::vector<std::byte> whole = encode(sample);
    for (std::size_t size = 0; size < whole.size(); ++size) {
        test::expect_assertion([&] { decode_report_sample(std::span(whole).first(size)); },
                               "failed to unpack value; chunk too short");
    }
    // A frame count of 2^62 over three bytes reserves nothing near it and fails when the bytes end.
    const std::vector<std::byte> inflated = bytes_of({0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xc0, 0x00, 0x01, 0x02});
    test::expect_assertion([&] { decode_report_sample(inflated); }, "failed to unpack value; chunk too short");
}

TEST(report_sample_record, encodes_the_same_into_outputs_of_any_room_and_fails_one_byte_short)
{
    // Fields of every length from one to ten bytes; the word stored past a field must neither
    // change the encoding nor reach past an output cut to the record or a little longer.
    report_sample_t sample;
    sample.source = 0x8000'0000;
    sample.classification = 1;
    // Sets bits 0, 5, up to 60, which gives thirteen frames and thirteen pairs. The pair values
    // are negative when read as signed, so sign extension is covered at each length.
    for (unsigned bit = 0; bit < 64; bit += 5) {
        sample.frames.push_back({global_symbol_uid_t(std::uint64_t{1} << bit), (std::uint64_t{1} << bit) - 1});
        sample.pairs.push_back({backtrace_column_uid_t(bit), ~std::uint64_t{0} << bit});
    }
    // The record field by field through the byte loop of the packed integers.
    std::vector<std::byte> whole;
    // Builds the expected bytes without encode_report_sample, so an error in the encoder cannot
    // hide in both sides of the comparison.
    const auto append = [&whole](std::uint64_t value) {
        std::byte bytes[corvane::codec::max_packed_int_size];
        const std::size_t n = corvane::codec::pack_int(bytes, sizeof bytes, static_cast<std::int64_t>(value));
        whole.insert(whole.end(), bytes, bytes + n);
    };
    append(sample.source);
    append(sample.classification);
    append(sample.frames.size());
    for (const report_frame_t& frame : sample.frames) {
        append(static_cast<std::uint64_t>(frame.key));
        append(frame.offset);
    }
    append(sample.pairs.size());
    for (const report_column_value_t& pair : sample.pairs) {
        append(static_cast<std::uint64_t>(pair.column));
        append(pair.value);
    }
    ASSERT_EQ(decode_report_sample(whole), sample);
    // Starts with an output of exactly the record's size and adds up to 23 spare bytes. The
    // returned rest must be just those spare bytes.
    for (std::size_t room = whole.size(); room < whole.size() + 24; ++room) {
        std::vector<std::byte> out(room);
        const auto rest = encode_report_sample(out, sample.source, sample.classification, sample.frames, sample.pairs);
        ASSERT_EQ(rest.size(), room - whole.size()) << room;
        out.resize(whole.size());
        EXPECT_EQ(out, whole) << room;
    }
    std::vector<std::byte> short_out(whole.size() - 1);
    test::expect_assertion(
        [&] { encode_report_sample(short_out, sample.source, sample.classification, sample.frames, sample.pairs); },
        "unexpected short write");
}

}
}
