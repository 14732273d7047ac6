/*
 * Writes backtrace samples into a scratch database, closes it and reads the records back,
 * comparing fields and in places raw bytes. The flag given to the stream set decides what becomes
 * of context switch samples. Without it they are stored at once as timer samples. With it one
 * sample per thread is held until that thread runs or exits, or until the remaining ones are
 * released, and the wait is stored as its duration.
 */
#include "analysis/db/write/db_backtrace_event_streams.hpp"

#include "core/assertion_failure.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

using record_t = test::capture_db_record_t<test::db_backtrace_t>;

// Classification numbers as they are stored in a record.
constexpr std::uint32_t timer = 0;
constexpr std::uint32_t context_switch = 2;

unique_thread_id_t utid(std::uint64_t value)
{
    return static_cast<unique_thread_id_t>(value);
}

/// The backtrace stream set alone over a fresh database folder.
struct streams_t {
    // The root already exists here, since the member initialisers have run before the
    // constructor's body.
    explicit streams_t(bool hold) { streams.emplace(*root, hold); }

    // Uses cpu 1, switch state 0 and no registers or group values, so a test states just what it
    // is about.
    void sample(std::int64_t t, std::uint64_t thread, std::uint32_t classification,
                std::vector<resolved_frame_t> chain = {})
    {
        streams->write_sample(t, 1, utid(thread), classification, 0, std::move(chain), {}, {});
    }

    std::vector<record_t> finish()
    {
        // The stream set was built on the root, so it goes before the root is closed, and the
        // reader opens the folder after both. From here on the optional is empty, so no sample may
        // follow.
        streams.reset();
        root->close();
        return test::capture_db_reader_t(folder.path()).backtraces();
    }

    // The order matters both ways: the root needs the folder's path and the streams need the root,
    // and destruction runs in reverse, from the streams back to the folder.
    test::scratch_directory_t folder;
    std::unique_ptr<capture_db_root_t> root = create_capture_db_root(folder.path());
    std::optional<db_backtrace_event_streams_t> streams;
};

TEST(db_backtrace_event_streams, writes_the_record_fields_byte_for_byte)
{
    streams_t s(false);
    s.streams->write_sample(100, 3, utid(5), 1, 7, {{0x1234, 4}, {0xffffffff81000000, -1}},
                            {2, {{32, 0x10, 3}}, true}, {{11, -3}});
    s.sample(120, 6, timer);
    const auto records = s.finish();
    ASSERT_EQ(records.size(), 2u);
    // The closing 0 is the duration, as nothing was held.
    const test::db_backtrace_t expected{3, 5, 1, 7, 2, {{32, 0x10, 3}}, true,
                                        {{0x1234, 4}, {0xffffffff81000000, -1}}, {{11, -3}}, 0};
    EXPECT_EQ(records[0].value, expected);
    EXPECT_EQ(records[0].time, 100);
    EXPECT_EQ(records[0].sequence, 0u);
    // Small fields and three empty lists: ten bytes.
    const std::vector<std::byte> ten{std::byte{1}, std::byte{6}, std::byte{0}, std::byte{0}, std::byte{0},
                                     std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0}};
    // Comparing bytes catches a change of the stored layout even if the reader were changed along
    // with it. Cpu 1 and utid 6 take a byte each and the other eight are zero.
    EXPECT_EQ(records[1].bytes, ten);
    EXPECT_EQ(records[1].sequence, 1u);
}

TEST(db_backtrace_event_streams, lists_are_packed_alike_after_short_and_widest_leading_fields)
{
    // Widest leading fields leave no room for the word stores, so the lists go field by field.
    struct case_t {
        std::uint32_t cpu;
        std::uint64_t utid;
        std::uint32_t switch_state;
        std::uint64_t abi;
    };
    const std::vector<case_t> cases{{3, 5, 7, 2}, {0xFFFFFFFFu, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFu, 0x7FFFFFFFFFFFFFFFull}};
    // The values sit at limits: 0x3F and -64 are the ends of what seven signed bits hold, the path
    // id 64 below is one past them, and others fill all 64 bits.
    const resolved_register_set_t registers{2, {{32, 0x8000000000000000ull, INT64_MIN}, {0, 0x3F, -64}}, false};
    const std::vector<resolved_frame_t> chain{
        {0x7FFF12345678, 4}, {0xFFFFFFFF81000000, -1}, {0x40, 0x7FFFFFFFFFFFFFFF}, {0x2000, 64}};
    const std::vector<db_backtrace_event_streams_t::group_value_t> values{{0xFFFFFFFFu, INT64_MIN}, {11, -3}};
    streams_t s(false);
    for (const case_t& c : cases) {
        // The register list is shared by both cases, while the ABI comes from the case, as it is
        // one of the leading fields.
        s.streams->write_sample(100, c.cpu, utid(c.utid), 1, c.switch_state, chain, {c.abi, registers.registers, false},
                                values);
    }
    const auto records = s.finish();
    ASSERT_EQ(records.size(), cases.size());
    std::vector<std::vector<std::byte>> lists;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const case_t& c = cases[i];
        // The group key 0xFFFFFFFF reads back as -1, so it is expected in signed form.
        const test::db_backtrace_t expected{c.cpu, c.utid, 1, c.switch_state, c.abi,
                                            {{32, 0x8000000000000000ull, INT64_MIN}, {0, 0x3F, -64}}, false,
                                            {{0x7FFF12345678, 4}, {0xFFFFFFFF81000000, -1}, {0x40, 0x7FFFFFFFFFFFFFFF}, {0x2000, 64}},
                                            {{-1, INT64_MIN}, {11, -3}}, 0};
        EXPECT_EQ(records[i].value, expected) << i;
        // The lists follow cpu, utid, classification, switch state and ABI: a byte each, or 5 + 10 + 1 + 5 + 10.
        const std::size_t leading = i == 0 ? 5 : 31;
        // Stops before the iterator below could be moved past the end of a record that is too
        // short.
        ASSERT_GT(records[i].bytes.size(), leading) << i;
        lists.emplace_back(records[i].bytes.begin() + static_cast<std::ptrdiff_t>(leading), records[i].bytes.end());
    }
    // The first record had room for the word stores and the second didn't, so equal bytes show
    // that both ways of writing give the same encoding.
    EXPECT_EQ(lists[0], lists[1]);
}

TEST(db_backtrace_event_streams, context_switch_samples_are_timers_without_the_hold_flag)
{
    streams_t s(false);
    s.sample(100, 0, context_switch);
    s.sample(110, 5, context_switch);
    const auto records = s.finish();
    ASSERT_EQ(records.size(), 2u);
    // Context switch went in as 2 and is stored as 0. The sample of utid 0 is kept here, while it
    // is dropped when the hold flag is set.
    EXPECT_EQ(records[0].value.classification, timer);
    EXPECT_EQ(records[0].value.utid, 0u);
    EXPECT_EQ(records[1].value.duration, 0);
}

TEST(db_backtrace_event_streams, held_samples_wait_until_their_thread_runs_or_exits)
{
    // With the hold flag on, the timer sample is still written directly and takes sequence 0.
    streams_t s(true);
    s.sample(50, 9, timer);
    s.sample(80, 5, context_switch, {{0x10, 1}, {0x20, 2}, {0x30, 3}});  // sequence 1, replaced
    s.sample(100, 5, context_switch, {{0x40, 4}});                       // sequence 2
    s.sample(100, 0, context_switch);    // idle: dropped
    s.streams->release_held_sample(350, utid(5));
    s.streams->release_held_sample(360, utid(5));  // nothing held any more
    s.sample(400, 6, context_switch);    // sequence 3
    // The exit releases the sample held since 400 with a duration of 100. It also marks the thread
    // as gone, so its sample at 600 is dropped and uses no sequence number.
    s.streams->on_thread_exit(500, utid(6));
    s.sample(600, 6, context_switch);    // exited: dropped
    s.sample(900, 7, context_switch);    // sequence 4, held at the end
    s.sample(1100, 8, context_switch);   // sequence 5, after the latest time
    s.streams->release_all_held_samples(1000);
    const auto records = s.finish();
    ASSERT_EQ(records.size(), 5u);
    struct expected_t {
        std::int64_t time;
        std::uint64_t sequence;
        std::uint64_t utid;
        std::uint32_t classification;
        std::int64_t duration;
    };
    // Sequence 1 is absent because its sample was replaced while held, though the number was
    // already taken. Durations are release time less sample time: 350 - 100 = 250 and 1000 - 900 =
    // 100. For the sample at 1100 the release time 1000 lies earlier, and the duration is 0
    // instead of -100.
    const std::vector<expected_t> expected{
        {50, 0, 9, timer, 0}, {100, 2, 5, context_switch, 250}, {400, 3, 6, context_switch, 100},
        {900, 4, 7, context_switch, 100}, {1100, 5, 8, context_switch, 0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(records[i].time, expected[i].time) << i;
        EXPECT_EQ(records[i].sequence, expected[i].sequence) << i;
        EXPECT_EQ(records[i].value.utid, expected[i].utid) << i;
        EXPECT_EQ(records[i].value.classification, expected[i].classification) << i;
        EXPECT_EQ(records[i].value.duration, expected[i].duration) << i;
    }
    // The held sample is the later one whole, nothing of the one it replaced.
    EXPECT_EQ(records[1].value.chain, (std::vector<test::db_backtrace_t::frame_t>{{0x40, 4}}));
}

TEST(db_backtrace_event_streams, rejects_an_unknown_classification)
{
    // The call has to throw, and the message must match to the letter. Reaching the line after the
    // sample means the number was accepted.
    streams_t s(false);
    try {
        s.sample(1, 1, 4);
        ADD_FAILURE() << "classification 4 was accepted";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "Unexpected sample_classification_t");
    }
}

}
}
