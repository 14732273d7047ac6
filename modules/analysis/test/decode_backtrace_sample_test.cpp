/*
 * Decodes backtrace sample records, most of them written out byte by byte and one produced by the
 * database writer, and compares the resulting sample or the kind of failure. Integers are signed
 * and packed seven bits to a byte, low bits first, with 0x80 meaning that more follows, so a lone
 * 0x7f is -1 and reads as all bits set. A short or malformed record trips an assertion, while an
 * unknown path id throws codec_exception_t. Decoded paths point into the map handed in, so the map
 * has to outlive the sample.
 */
#include "analysis/profile/decode_backtrace_sample.hpp"

#include "analysis/db/db_root_type_key.hpp"
#include "analysis/db/executable_path_map.hpp"
#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/db_backtrace_event_streams.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "db/read/db_root_base.hpp"
#include "expect_assertion.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace corvane::analysis::profile {
namespace {

// Takes ints because std::byte has no implicit conversion from them. Values must lie in 0 to 0xff;
// the cast drops higher bits without notice.
std::vector<std::byte> bytes(std::initializer_list<int> values)
{
    std::vector<std::byte> out;
    for (const int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

/// An executable path table with one interned path, id 3.
struct paths_t {
    // Adds id 3 only. The kernel entry found under id 2 comes with the map, and id 4 stays unknown
    // for the error test.
    paths_t() { map.add("/usr/bin/app", executable_path_id_t{3}); }

    // Gives the map's own entry, so comparing pointers shows that a decoded path refers to the
    // table and not to an equal copy.
    const db::executable_path_t* entry(std::uint64_t id) const { return map.find_path(executable_path_id_t{id}); }

    db::executable_path_map_t map;
};

/// An event-based sample with two registers, three frames and two counters.
const std::vector<std::byte> event_based_record = bytes({
    0x07,                    // source 7
    0x2a,                    // thread 42
    0x01,                    // class 1
    0x03,                    // reason 3
    0x02,                    // ABI 2
    0x02,                    // two registers
    0x1e, 0x80, 0x20, 0x03,  //   30 = 0x1000 in path 3
    0x20, 0x80, 0xc0, 0x00, 0x7f,  //   32 = 0x2000, no path
    0x01,                    // host is 64-bit
    0x03,                    // three frames
    0x10, 0x03,              //   0x10 in path 3
    0x70, 0x7f,              //   0xffff'ffff'ffff'fff0, no path
    0xc4, 0x00, 0x02,        //   0x44 in the kernel
    0x02,                    // two counters
    0x7f, 0x05,              //   key 0xffffffff (written as -1) = 5
    0xc0, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00,  // key 0x40 = 2^63 - 1
    0x00,                    // duration 0
});

// A positive value with bit 0x40 set in its last group needs one more byte: 0x44 is written 0xc4
// 0x00, while a lone 0x70 is -16, or 0xffff'ffff'ffff'fff0.
TEST(decode_backtrace_sample, reads_all_ten_fields_byte_for_byte)
{
    const paths_t paths;
    const backtrace_sample_t s = decode_backtrace_sample(event_based_record, paths.map);
    EXPECT_EQ(s.source, 7u);
    EXPECT_EQ(s.thread, unique_thread_id_t{42});
    EXPECT_EQ(s.classification, 1u);
    EXPECT_EQ(s.off_cpu_reason, model::context_switch_reason_t::wait_event);
    EXPECT_EQ(s.register_values.abi, perf_sample_regs_abi_t::abi_64);
    // ASSERT, because the lines below index into the vector and must not run if the size is wrong.
    ASSERT_EQ(s.register_values.registers.size(), 2u);
    EXPECT_EQ(s.register_values.registers[0].number, 30u);
    EXPECT_EQ(s.register_values.registers[0].value, 0x1000u);
    EXPECT_EQ(s.register_values.registers[0].executable_path, paths.entry(3));
    EXPECT_EQ(s.register_values.registers[1].number, 32u);
    EXPECT_EQ(s.register_values.registers[1].value, 0x2000u);
    // Path -1 means no path and gives a null pointer, not an unknown-id error.
    EXPECT_EQ(s.register_values.registers[1].executable_path, nullptr);
    EXPECT_TRUE(s.register_values.host_is_64_bit);
    ASSERT_EQ(s.call_chain.size(), 3u);
    EXPECT_EQ(s.call_chain[0].relative_offset_or_address, 0x10u);
    ASSERT_NE(s.call_chain[0].executable_path, nullptr);
    EXPECT_EQ(s.call_chain[0].executable_path->path, "/usr/bin/app");
    EXPECT_EQ(s.call_chain[1].relative_offset_or_address, 0xffff'ffff'ffff'fff0u);
    EXPECT_EQ(s.call_chain[1].executable_path, nullptr);
    EXPECT_EQ(s.call_chain[2].relative_offset_or_address, 0x44u);
    ASSERT_NE(s.call_chain[2].executable_path, nullptr);
    EXPECT_EQ(s.call_chain[2].executable_path->id, executable_path_id_t::kernel);
    const std::vector<backtrace_counter_value_t> counters{{0xffff'ffffu, 5}, {0x40, 0x7fff'ffff'ffff'ffffu}};
    EXPECT_EQ(s.counters, counters);
    EXPECT_EQ(s.off_cpu_duration, 0);
}

// The reason packs 6 + (0x10 << 28) = 2^32 + 6, and its low 32 bits leave 6, idle. The source
// packs 0x08 << 28 = 2^31 and has to stay positive.
TEST(decode_backtrace_sample, cuts_32_bit_fields_and_keeps_the_built_in_paths)
{
    const paths_t paths;
    const std::vector<std::byte> record = bytes({
        0x80, 0x80, 0x80, 0x80, 0x08,  // source 2^31
        0x7f,                          // thread: all bits set
        0x02,                          // class 2
        0x86, 0x80, 0x80, 0x80, 0x10,  // reason 2^32 + 6, cut to 6
        0x00,                          // ABI none
        0x01, 0x0f, 0x00, 0x01,        // register 15 = 0 in the idle path
        0x00,                          // host is 32-bit
        0x01, 0xc4, 0x00, 0x00,        // frame 0x44 in path "none"
        0x00,                          // no counters
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00,  // until the end of the capture
    });
    const backtrace_sample_t s = decode_backtrace_sample(record, paths.map);
    EXPECT_EQ(s.source, 0x8000'0000u);
    EXPECT_EQ(s.thread, unique_thread_id_t::system_wide);
    EXPECT_EQ(s.classification, 2u);
    EXPECT_EQ(s.off_cpu_reason, model::context_switch_reason_t::idle);
    EXPECT_EQ(s.register_values.abi, perf_sample_regs_abi_t::none);
    ASSERT_EQ(s.register_values.registers.size(), 1u);
    // Ids 0 and 1 are accepted although paths_t adds only 3; both must give the pointer that the
    // map itself returns.
    EXPECT_EQ(s.register_values.registers[0].executable_path, paths.entry(1));
    EXPECT_FALSE(s.register_values.host_is_64_bit);
    ASSERT_EQ(s.call_chain.size(), 1u);
    EXPECT_EQ(s.call_chain[0].executable_path, paths.entry(0));
    EXPECT_TRUE(s.counters.empty());
    EXPECT_EQ(s.off_cpu_duration, std::numeric_limits<std::int64_t>::max());
}

// Holds writer and decoder to one layout: a change on one side only shows up here.
TEST(decode_backtrace_sample, reads_what_pass_two_writes)
{
    using namespace db::write;
    const paths_t paths;
    const test::scratch_directory_t scratch;
    {
        const auto root = create_capture_db_root(scratch.path());
        {
            // The scopes set the order: streams is destroyed, then the root is closed, and only
            // then are the files opened for reading.
            db_backtrace_event_streams_t streams(*root, false);
            // The leading 2 is the ABI, the closing true the host's width, and path -1 means no
            // path. Register 29 comes last to show that the given order is kept.
            resolved_register_set_t registers{2, {{30, 0x4000, 3}, {32, 0x4010, -1}, {29, 7, 2}}, true};
            streams.write_sample(100, 5, unique_thread_id_t{77}, 1, 4, {{0x4010, 3}, {0xffff'8000'0000'0000, 2}, {9, -1}},
                                 registers, {{0xffff'fff0, -3}, {12, 1'000'000'000'000}});
        }
        root->close();
    }
    const auto capture = corvane::db::read::open_db_root<db::db_root_type_key_t>(scratch / "index.db", scratch / "data.db");
    const std::uint64_t directory = capture.find_child(db::db_root_type_key_t::backtrace_samples);
    auto reader = capture.read_stream(capture.child_streams(directory).at(0));
    const auto entry = reader.next();
    ASSERT_TRUE(entry);
    const backtrace_sample_t s = decode_backtrace_sample(capture.get_span(entry->offset, entry->length), paths.map);
    EXPECT_EQ(s.source, 5u);
    EXPECT_EQ(s.thread, unique_thread_id_t{77});
    EXPECT_EQ(s.classification, 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(s.off_cpu_reason), 4u);
    EXPECT_EQ(s.register_values.abi, perf_sample_regs_abi_t::abi_64);
    ASSERT_EQ(s.register_values.registers.size(), 3u);
    EXPECT_EQ(s.register_values.registers[0].value, 0x4000u);
    EXPECT_EQ(s.register_values.registers[0].executable_path, paths.entry(3));
    EXPECT_EQ(s.register_values.registers[1].executable_path, nullptr);
    EXPECT_EQ(s.register_values.registers[2].number, 29u);
    EXPECT_EQ(s.register_values.registers[2].executable_path, paths.entry(2));
    EXPECT_TRUE(s.register_values.host_is_64_bit);
    ASSERT_EQ(s.call_chain.size(), 3u);
    EXPECT_EQ(s.call_chain[1].relative_offset_or_address, 0xffff'8000'0000'0000u);
    EXPECT_EQ(s.call_chain[1].executable_path, paths.entry(2));
    EXPECT_EQ(s.call_chain[2].executable_path, nullptr);
    // The value -3 comes back as its unsigned 64-bit pattern, 2^64 - 3.
    const std::vector<backtrace_counter_value_t> counters{{0xffff'fff0u, static_cast<std::uint64_t>(-3)},
                                                         {12, 1'000'000'000'000}};
    EXPECT_EQ(s.counters, counters);
    EXPECT_EQ(s.off_cpu_duration, 0);
    EXPECT_FALSE(reader.next());
}

TEST(decode_backtrace_sample, a_reused_sample_takes_the_new_record_whole)
{
    const paths_t paths;
    backtrace_sample_t s;
    decode_backtrace_sample(event_based_record, paths.map, s);
    // Source 1, thread 2, ABI 1, no registers, a 32-bit host, one frame at 5 without a path, no
    // counters. The three old frames have to go: appending to them would give four.
    const std::vector<std::byte> small = bytes({0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x05, 0x7f, 0x00, 0x00});
    decode_backtrace_sample(small, paths.map, s);
    EXPECT_EQ(s.thread, unique_thread_id_t{2});
    EXPECT_TRUE(s.register_values.registers.empty());
    EXPECT_FALSE(s.register_values.host_is_64_bit);
    ASSERT_EQ(s.call_chain.size(), 1u);
    EXPECT_EQ(s.call_chain[0].relative_offset_or_address, 5u);
    EXPECT_TRUE(s.counters.empty());
}

TEST(decode_backtrace_sample, every_cut_record_is_too_short)
{
    const paths_t paths;
    // Runs from the empty span to the record without its last byte. That byte is the whole
    // duration, so a missing duration must fail and not default to 0.
    for (std::size_t n = 0; n < event_based_record.size(); ++n) {
        SCOPED_TRACE(n);
        test::expect_assertion([&] { decode_backtrace_sample(std::span(event_based_record).first(n), paths.map); },
                               "failed to unpack value; chunk too short");
    }
}

// Counts have to be checked against the bytes left. A register takes at least three bytes, a frame
// or counter two. In the second case six bytes follow a count of three: enough for two registers,
// not for the nine bytes that three need.
TEST(decode_backtrace_sample, counts_beyond_the_record_fail_without_reserving_from_them)
{
    const paths_t paths;
    struct case_t {
        std::string name;
        std::vector<std::byte> record;
    };
    // 0x80 ... 0x20 is 2^40: any vector sized by it would exhaust memory.
    const std::vector<case_t> cases{
        {"registers", bytes({0x00, 0x01, 0x00, 0x00, 0x02, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0x1e, 0x00, 0x7f})},
        {"registers, one more than the bytes hold",
         bytes({0x00, 0x01, 0x00, 0x00, 0x02, 0x03, 0x1e, 0x00, 0x7f, 0x00, 0x00, 0x00})},
        {"frames", bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0x05, 0x7f})},
        {"frames, a count of all bits set", bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7f, 0x05, 0x7f})},
        {"counters", bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0x01,
                            0x01, 0x00})},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::expect_assertion([&] { decode_backtrace_sample(c.record, paths.map); },
                               "failed to unpack value; chunk too short");
    }
}

// Both records are complete, so the path id is the only cause of failure. The second id is huge
// but not -1, so it must not pass as "no path".
TEST(decode_backtrace_sample, unknown_path_ids_are_codec_error_11)
{
    const paths_t paths;
    const std::vector<std::vector<std::byte>> records{
        // register value in path 4
        bytes({0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x1e, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00}),
        // frame in path 0x7fff'ffff'ffff'fffe (not all bits set)
        bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
               0xff, 0x00, 0x00, 0x00}),
    };
    for (const auto& record : records) {
        // ADD_FAILURE is reached only if the id was accepted, and it lets the loop go on to the
        // other record.
        try {
            decode_backtrace_sample(record, paths.map);
            ADD_FAILURE() << "no codec error";
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_executable_path));
            EXPECT_NE(std::string(e.what()).find("provided id was not recognized"), std::string::npos) << e.what();
        }
    }
}

// The thread takes ten 0x80 bytes and a 0x00, while 64 bits need ten bytes at most. The payload is
// all zero, so the length alone is at fault.
TEST(decode_backtrace_sample, a_packed_integer_longer_than_64_bits_is_invalid)
{
    const paths_t paths;
    const std::vector<std::byte> record =
        bytes({0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00});
    test::expect_assertion([&] { decode_backtrace_sample(record, paths.map); },
                           "failed to unpack value; invalid encoding");
}

}
}
