/*
 * Feeds hand-built SPE packet streams to the data processor and checks the events it pushes,
 * rendered as text in push order. A test adds AUX ranges to the fixture, builds the processor
 * once, adds task switches and then advances it to one or more time limits. The processor gives
 * each record a time and a thread, and the tests cover how both are chosen and when a record is
 * held back or dropped. They also cover the bookmarks for lost and resumed data, and the
 * assertions that guard against time running backwards.
 */
#include "zqcformat/pass_two/spe_data_processor.hpp"

#include "assertion_text.hpp"
#include "test_support/capture/spe_packet_builder.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

/// Writes every pushed event as one line of text: the time, then what the SPE processor fills in.
class recording_queue_t final : public pass_two_event_queue_t {
public:
    // Lines stay in the order of the pushes and are never sorted by time, so a test can see an
    // event pushed late with an earlier time.
    std::vector<std::string> lines;

    void push_event(std::int64_t t, event_variant_t event) override
    {
        std::ostringstream line;
        line << t << ' ';
        std::visit(
            [&](const auto& box) {
                using payload_t = std::remove_cvref_t<decltype(*box)>;
                if constexpr (std::is_same_v<payload_t, spe_record_event_t<task_id_t, std::uint64_t>>) {
                    line << "spe cpu " << box->cpu << " tid " << box->task.tid << " pc " << std::hex << box->pc << std::dec;
                    for (const auto& c : box->counters) {
                        // Widened to unsigned so that a byte-sized index prints as a number and
                        // not as a character.
                        line << " c" << unsigned(c.index) << '=' << c.value;
                    }
                    line << " events " << box->events << " op " << unsigned(box->operation_class) << " present "
                         << unsigned(box->present);
                    // Printed only when set, so a line that ends at "present" states that the
                    // record had no interval, which differs from "interval 0".
                    if (box->interval) {
                        line << " interval " << *box->interval;
                    }
                }
                else if constexpr (std::is_same_v<payload_t, annotation_bookmark_event_t<task_id_t>>) {
                    line << "bookmark " << std::hex << box->colour << std::dec << ' ' << (box->task ? "task " : "") << box->text;
                }
                else if constexpr (std::is_same_v<payload_t, warning_event_t<std::optional<task_id_t>>>) {
                    line << "warning " << box->title << " (" << box->category << ", " << box->severity << ")";
                }
                else {
                    line << "other";
                }
            },
            event);
        lines.push_back(line.str());
    }
    // The flush calls do nothing and the queries below give fixed answers, because events are
    // recorded as soon as they are pushed.
    void flush_until(std::int64_t) override {}
    void flush_all() override {}
    [[nodiscard]] std::uint64_t queued_count() const noexcept override { return 0; }
    [[nodiscard]] bool any_unsorted() const noexcept override { return false; }
    [[nodiscard]] std::int64_t last_flush_limit() const noexcept override { return -1; }
    void set_last_flush_limit(std::int64_t) noexcept override {}
};

constexpr std::uint64_t user_pc = 0x400000;
constexpr std::uint64_t kernel_pc = 0x00FF800000001000;  // bit 55 set

/// CPU 2's AUX stream in one data file, one range per call of `range`, with timer counts that map
/// to the same capture time (nanosecond timer from the capture start).
class processor_fixture_t {
public:
    processor_fixture_t()
    {
        // The sync point {0, 0} and a frequency of one billion make a timer count equal to its
        // time in nanoseconds: count 1500 maps to 1500. The mapper is filled here after processor_
        // was constructed with it, but before any data is processed.
        mapper_.spe_timestamp_mapper.emplace(std::vector<state::spe_timestamp_mapper_t::sync_point_t>{{0, 0}},
                                             1'000'000'000);
    }

    /// The bytes of one AUX record; returns the stream position after them.
    std::uint64_t range(const test::spe_packet_builder_t& packets)
    {
        // Each range starts where the previous one ended: after a first range of 4 bytes, the next
        // entry has offset 4. The returned end is what tests use as the stream position of an AUX
        // record.
        ranges_.push_back({stream_.size(), packets.bytes().size()});
        stream_ += packets.bytes();
        return stream_.size();
    }

    /// Writes the stream as one piece and builds the processor.
    spe_data_processor_t& processor(std::vector<spe_aux_position_t> positions = {})
    {
        // Call this once, after the last call of range: the file, the piece and the ranges given
        // to add_cpu all describe the stream as it stands now. The loader was built while pieces_
        // was still empty and gets its entry for CPU 2 here.
        scratch_.write("0000000000", stream_);
        pieces_[2] = {{0, 0, stream_.size(), 0, stream_.size()}};
        processor_.add_cpu(2, ranges_, std::move(positions));
        return processor_;
    }

    // Needs processor() to have run, since that is what adds CPU 2.
    spe_cpu_state_t& cpu() { return processor_.cpus().at(2); }

    recording_queue_t queue;

private:
    std::string stream_;
    std::vector<state::aux_range_entry_t> ranges_;
    test::scratch_directory_t scratch_;
    capture::data_mapping_set_t files_{scratch_.path()};
    aux_data_loader_t::pieces_t pieces_;
    aux_data_loader_t loader_{files_, pieces_};
    state::timestamp_mapper_t mapper_;
    // Member order matters: the queue, mapper and loader have to exist before the processor, the
    // mapped files and pieces before the loader, and the scratch directory before the files opened
    // on its path.
    spe_data_processor_t processor_{queue, mapper_, loader_};
};

using lines_t = std::vector<std::string>;

TEST(spe_data_processor, releases_a_record_only_once_the_limit_reaches_it)
{
    processor_fixture_t f;
    f.range(test::spe_packet_builder_t().sample(user_pc, 1500));
    auto& p = f.processor();
    // The return value is the limit reached, even though the record at 1500 is still waiting. The
    // second call finds it again and pushes it.
    EXPECT_EQ(p.process_aux(2, f.cpu(), 1000), 1000);
    EXPECT_TRUE(f.queue.lines.empty());
    EXPECT_EQ(p.process_aux(2, f.cpu(), 2000), 2000);
    EXPECT_EQ(f.queue.lines, (lines_t{"1500 spe cpu 2 tid 0 pc 400000 c0=8 events 2 op 1 present 5"}));
}

TEST(spe_data_processor, a_record_is_never_before_the_processed_time_nor_after_its_aux_record)
{
    processor_fixture_t f;
    // A record at 600 stops the first call at 500; the record after it maps to 300 but follows it.
    f.range(test::spe_packet_builder_t().sample(user_pc, 600).sample(user_pc + 4, 300));
    // This AUX record was written at 700, so its record of timer count 900 happened by then.
    const std::uint64_t end = f.range(test::spe_packet_builder_t().sample(user_pc + 8, 900));
    // The AUX record ends at the third sample and caps its time at 700 instead of 900, giving the
    // interval 700 - 600 = 100. The second sample is raised from 300 to 600, the time of the
    // record before it, hence its interval of 0.
    auto& p = f.processor({{700, end, 0}});
    p.process_aux(2, f.cpu(), 500);
    p.process_aux(2, f.cpu(), 1000);
    EXPECT_EQ(f.queue.lines, (lines_t{"600 spe cpu 2 tid 0 pc 400000 c0=8 events 2 op 1 present 5",
                                      "600 spe cpu 2 tid 0 pc 400004 c0=8 events 2 op 1 present 5 interval 0",
                                      "700 spe cpu 2 tid 0 pc 400008 c0=8 events 2 op 1 present 5 interval 100"}));
}

TEST(spe_data_processor, intervals_run_per_thread_until_it_leaves_the_cpu)
{
    processor_fixture_t f;
    // All three samples carry context id 5. The second is 160 - 100 = 60 after the first, but
    // thread 5 is off the CPU from 200 to 300, so the sample at 350 starts afresh instead of
    // reporting 190.
    f.range(test::spe_packet_builder_t().sample(user_pc, 100, 5).sample(user_pc, 160, 5).sample(user_pc, 350, 5));
    auto& p = f.processor();
    p.add_task_switch(50, 2, {5, true, 5});
    p.add_task_switch(200, 2, {6, true, 6});
    p.add_task_switch(300, 2, {5, true, 5});
    p.process_aux(2, f.cpu(), 1000);
    EXPECT_EQ(f.queue.lines, (lines_t{"100 spe cpu 2 tid 5 pc 400000 c0=8 events 2 op 1 present 5",
                                      "160 spe cpu 2 tid 5 pc 400000 c0=8 events 2 op 1 present 5 interval 60",
                                      "350 spe cpu 2 tid 5 pc 400000 c0=8 events 2 op 1 present 5"}));
}

TEST(spe_data_processor, switches_added_out_of_order_apply_in_time_order)
{
    processor_fixture_t f;
    f.range(test::spe_packet_builder_t().sample(user_pc, 150).sample(user_pc, 250));
    auto& p = f.processor();
    // Nothing has been processed yet, so the order of adding is free. Once sorted, thread 6 runs
    // from 100 and thread 7 from 200, which puts the samples at 150 and 250 on different threads.
    p.add_task_switch(200, 2, {7, true, 7});
    p.add_task_switch(100, 2, {6, true, 6});
    p.add_task_switch(50, 3, {9, true, 9});  // a CPU without SPE data keeps no switches
    p.process_aux(2, f.cpu(), 1000);
    EXPECT_EQ(f.queue.lines, (lines_t{"150 spe cpu 2 tid 6 pc 400000 c0=8 events 2 op 1 present 5",
                                      "250 spe cpu 2 tid 7 pc 400000 c0=8 events 2 op 1 present 5"}));
    EXPECT_EQ(p.cpus().count(3), 0u);
    // The CPU has been processed up to 1000, so a switch at 900 would change the thread of records
    // already pushed. The assertion rejects it.
    EXPECT_EQ(test::assertion_text([&] { p.add_task_switch(900, 2, {1, true, 1}); }),
              "(it->second.last_timestamp == delta_timestamp_t::before_start) || (timestamp >= it->second.last_timestamp)");
}

TEST(spe_data_processor, a_context_id_of_another_thread_is_reported_once_until_one_matches)
{
    processor_fixture_t f;
    test::spe_packet_builder_t packets;
    packets.sample(user_pc, 100, 99)    // mismatch: warning and bookmark
        .sample(user_pc, 110, 98)       // mismatch again: nothing
        .sample(user_pc, 120, 5)        // matches
        .sample(user_pc, 130, 97)       // reported again
        .sample(kernel_pc, 400, 1234);  // the idle task in the kernel: kept
    packets.address(user_pc).end();     // no timer count: mapped to 0, pushed at the processed time
    f.range(packets);
    auto& p = f.processor();
    p.add_task_switch(50, 2, {5, true, 5});
    p.add_task_switch(300, 2, {0, false, 0});
    // Both mismatching samples at 100 and 110 are dropped, yet the one at 120 has interval 10,
    // counted from 110. The match at 120 also re-arms the report, so 130 warns again.
    p.process_aux(2, f.cpu(), 1000);
    const std::string bookmark =
        "bookmark ffff0000 Invalid SPE data. The CONTEXTIDR value does not match the current active thread. The "
        "capture contains incorrect timestamp information or missing data. SPE samples may not be accurate.";
    EXPECT_EQ(f.queue.lines, (lines_t{"100 warning Invalid SPE data (14, 2)", "100 " + bookmark,
                                      // Dropped records of the thread count for its intervals.
                                      "120 spe cpu 2 tid 5 pc 400000 c0=8 events 2 op 1 present 5 interval 10",
                                      "130 warning Invalid SPE data (14, 2)", "130 " + bookmark,
                                      "400 spe cpu 2 tid 0 pc ff800000001000 c0=8 events 2 op 1 present 5",
                                      "400 spe cpu 2 tid 0 pc 400000 events 0 op 0 present 0 interval 0"}));
}

TEST(spe_data_processor, lost_and_colliding_aux_data_give_missing_restored_and_collision_bookmarks)
{
    processor_fixture_t f;
    const std::uint64_t first = f.range(test::spe_packet_builder_t().padding(4));
    const std::uint64_t second = f.range(test::spe_packet_builder_t().sample(user_pc, 200));
    const std::uint64_t third = f.range(test::spe_packet_builder_t().padding(2));
    // Each entry holds a time, a stream position and flags. The position second + 1 lies in the
    // padding of the third range, so the sample at 200 comes before the second loss, and no record
    // lies between that loss and the third.
    auto& p = f.processor({{100, first, 0x01}, {300, second + 1, 0x01 | 0x08}, {300, third, 0x02}});
    p.process_until(1000);
    const std::string missing = "bookmark ffff0000 task SPE Aux data missing.\n\nSampling rate may be too high, data "
                                "buffer too small, or capture output too slow for CPU #2";
    // The restored bookmark carries the time of the sample that resumed the data, 200, but is
    // pushed after the collision at 300. It still comes before the next missing bookmark, so
    // missing and restored alternate.
    EXPECT_EQ(f.queue.lines,
              (lines_t{"100 " + missing, "200 spe cpu 2 tid 0 pc 400000 c0=8 events 2 op 1 present 5",
                       "300 bookmark ffff0000 task SPE collision event.\n\nSampling rate may be too high for CPU #2",
                       "200 bookmark ff00ff00 task SPE Aux data restored.\n\nPreviously throttled buffer resumed "
                       "receiving data from CPU #2",
                       "300 " + missing}))
        << "the third loss at 300 comes before any record after the second one: no bookmark";
    EXPECT_TRUE(f.cpu().missing);
    // Data that never resumed gets no restored bookmark at the end.
    const auto before = f.queue.lines.size();
    p.finish();
    EXPECT_EQ(f.queue.lines.size(), before);
}

TEST(spe_data_processor, a_record_that_resumes_data_is_marked_restored_once_the_replay_reaches_it)
{
    processor_fixture_t f;
    const std::uint64_t first = f.range(test::spe_packet_builder_t().padding(1));
    f.range(test::spe_packet_builder_t().sample(user_pc, 200));
    // The loss sits at the end of the first range, so the sample at 200 is the first record after
    // it. At limit 150 that sample is still held back and the CPU stays missing; at 250 it is
    // released and ends the loss.
    auto& p = f.processor({{100, first, 0x04}});
    p.process_until(150);
    EXPECT_TRUE(f.cpu().missing);
    p.process_until(250);
    EXPECT_FALSE(f.cpu().missing);
    EXPECT_EQ(f.queue.lines.back(),
              "200 bookmark ff00ff00 task SPE Aux data restored.\n\nPreviously throttled buffer resumed receiving data "
              "from CPU #2");
}

TEST(spe_data_processor, a_record_cut_short_at_the_end_of_its_range_is_dropped)
{
    processor_fixture_t f;
    // The range ends before the record is complete. Parsing starts afresh with the next range, and
    // the sample at 300 has no interval because the dropped record leaves no time to count from.
    f.range(test::spe_packet_builder_t().address(user_pc).raw(std::string("\x71\x01\x02", 3)));
    f.range(test::spe_packet_builder_t().sample(user_pc + 4, 300));
    auto& p = f.processor();
    p.process_aux(2, f.cpu(), 1000);
    EXPECT_EQ(f.queue.lines, (lines_t{"300 spe cpu 2 tid 0 pc 400004 c0=8 events 2 op 1 present 5"}));
}

TEST(spe_data_processor, a_limit_below_the_processed_time_is_a_broken_invariant)
{
    processor_fixture_t f;
    f.range(test::spe_packet_builder_t().sample(user_pc, 100));
    auto& p = f.processor();
    p.process_aux(2, f.cpu(), 500);
    // The first call may use any limit because no time has been processed yet. After that a limit
    // may repeat or grow, but 400 after 500 fails the assertion.
    EXPECT_EQ(test::assertion_text([&] { p.process_aux(2, f.cpu(), 400); }),
              "(device_state.last_timestamp == delta_timestamp_t::before_start) || (final_timestamp >= "
              "device_state.last_timestamp)");
}

}
}
