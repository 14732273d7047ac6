/*
 * Feeds damaged capture data to pass one and checks that decoding either succeeds or ends in one
 * of the expected exception types. A small valid file is built in memory, then decoded again and
 * again with one byte changed or its end cut off. Each decode splits the file into frames, hands
 * the payloads to the pass one decoder and turns the outcome into a string, where empty means
 * success. A second test pins the exact messages for records that announce far more entries than
 * they hold.
 */
#include "zqcformat/pass_one/data_file_walk.hpp"

#include "pass_one_fixture.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "test_support/capture/block_counter_frame_builder.hpp"
#include "test_support/capture/metadata_frame_builder.hpp"
#include "test_support/capture/perf_data_frame_builder.hpp"
#include "test_support/capture/perf_record_builder.hpp"
#include "test_support/capture/perf_sync_thread_frame_builder.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/spe_aux_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace corvane::zqcformat::capture::perfprotocol {
namespace {

/// One data file with a frame of every kind pass one decodes.
std::string small_data_file()
{
    // The records are built from the same attribute that the proc frame sends, so their layout
    // matches what the decoder is told to expect.
    const test::pea_t pea;
    const test::perf_record_builder_t records(pea);
    test::sample_id_t id;
    id.pid = 10;
    id.tid = 11;
    id.time = 1500;
    id.cpu = 1;
    test::sample_t sample;
    sample.ip = 0x400100;
    sample.pid = 10;
    sample.tid = 11;
    sample.time = 2000;
    sample.cpu = 1;
    sample.period = 1000;
    sample.callchain = {0xfffffffffffffe00, 0x400100, 0x400200};

    test::data_file_builder_t file;
    file.frame(test::summary_frame_builder_t().message({}).core(0, 0x41d0b, "Kite").frame());
    // This frame has to come before the perf data frame, because it carries the attribute that
    // describes those records.
    file.frame(test::proc_frame_builder_t()
                   .pea(pea, 1)
                   .kallsyms("ffff800010000000 T _text\nffff800008a00000 t mod_init\t[my_mod]\n")
                   .comm(10, 11, "/bin/work", "work")
                   .online(5, 1)
                   .counter(7, {{0, 3, 9}})
                   .metric_event_key(1, 0x11, 2, 0)
                   .frame());
    file.frame(test::perf_data_frame_builder_t()
                   .block(1, {records.comm({10, 11, "work"}, id), records.mmap({10, 11, 0x400000, 0x1000, 0, "/bin/work"}, id),
                              records.sample(sample)})
                   .frame());
    file.frame(test::block_counter_frame_builder_t(1).monotonic_delta_time(40).thread(11).record(5, 77).frame());
    file.frame(test::perf_sync_thread_frame(1, 10, 12, 24000000, {{1000, 24}, {2000, 48}}));
    file.frame(test::spe_aux_frame(1, 0, "\x01\x02\x03\x04"));
    file.frame(test::metadata_frame({{0, "edition"}}));
    return file.bytes();
}

/// Decodes the file as pass one does; empty when it decodes, else what ended it.
std::string decode(const std::string& file)
{
    // The visitor owns its fixture, so each decode starts with fresh pass one state and a damaged
    // file cannot affect the next one.
    struct visitor_t final : data_file_frame_visitor_t {
        pass_one::testing::pass_one_fixture_t pass_one;
        void on_frame(const state::frame_address_t& frame_address, std::span<const std::byte> payload) override
        {
            pass_one.decoder.process_frame(frame_address, corvane::codec::byte_cursor_t(payload));
        }
        bool after_frame(std::uint64_t) override { return true; }
    } visitor;
    try {
        split_data_file(0, std::as_bytes(std::span(file.data(), file.size())), visitor);
        // Callers take an empty string as success, so the handlers below put a prefix before the
        // message, which keeps a failure distinct even if its message is empty.
        return {};
    }
    catch (const codec_exception_t& e) {
        return std::string("codec: ") + e.what();
    }
    catch (const assertion_failure_t& e) {
        return std::string("assertion: ") + e.what();
    }
    catch (const std::invalid_argument& e) {
        return std::string("invalid argument: ") + e.what();
    }
    catch (const std::system_error& e) {
        // The integer parser's error, for numbers of a text field.
        return std::string("integer: ") + e.what();
    }
    catch (const std::exception& e) {
        // Any other standard exception, such as std::bad_alloc, fails the test here. ADD_FAILURE
        // does not stop it, so the remaining damage is still tried. This handler must stay last,
        // as it would also catch the standard types above.
        ADD_FAILURE() << "unexpected error: " << e.what();
        return e.what();
    }
}

TEST(pass_one_damage, every_flipped_or_cut_byte_ends_in_a_decoding_error_or_decodes)
{
    const std::string file = small_data_file();
    // If the intact file did not decode, the failures counted below would say nothing about the
    // damage.
    ASSERT_EQ(decode(file), "");
    // Each byte leads to four decodes, three flips and one cut. The final bound therefore asks for
    // more than a quarter to fail: for 100 bytes, more than 100 out of 400.
    std::size_t failures = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        // The masks flip all bits, the lowest bit or the highest bit: 0x41 becomes 0xBE, 0x40 or
        // 0xC1.
        for (const unsigned char mask : {0xFFu, 0x01u, 0x80u}) {
            std::string damaged = file;
            damaged[i] = static_cast<char>(static_cast<unsigned char>(damaged[i]) ^ mask);
            failures += decode(damaged).empty() ? 0 : 1;
        }
        // Keeps the first i bytes, from an empty file up to one that lacks only its last byte.
        failures += decode(file.substr(0, i)).empty() ? 0 : 1;
    }
    // Most damage is noticed; the loop's worth is that none of it crashes or reads outside the file.
    EXPECT_GT(failures, file.size());
}

// The exact message matters: running out of input shows that decoding stopped at the missing
// bytes. A failed huge allocation would reach the last handler of decode and fail the test.
TEST(pass_one_damage, huge_counts_in_short_records_fail_without_allocating_for_them)
{
    struct case_t {
        const char* name;
        test::proc_frame_builder_t frame;
        std::string message;
    };
    const test::pea_t pea;
    const case_t cases[] = {
        {"legacy keys", test::proc_frame_builder_t().pea(pea, 1).tag(6).raw("\xff\xff\xff\xff\x0f\x01"),
         "codec: proc.record.legacy_keys.key: Input too short"},
        {"keys", test::proc_frame_builder_t().tag(2).raw("\xff\xff\xff\xff\x0f\x01\x01"),
         "codec: proc.record.keys.id: Input too short"},
    };
    for (const case_t& c : cases) {
        // Each case is decoded as a file of one frame, so nothing but that frame can cause the
        // error.
        EXPECT_EQ(decode(test::data_file_builder_t().frame(c.frame.frame()).bytes()), c.message) << c.name;
    }
}

}
}
