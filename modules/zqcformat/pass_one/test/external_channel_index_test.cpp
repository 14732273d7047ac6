#include "zqcformat/pass_one/external_channel_index.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/timestamp_mapper.hpp"
#include "zqcformat/pass_one/timestamp_tracker.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace corvane::zqcformat::state {
namespace {

timestamp_tuple_t at(std::uint64_t t)
{
    return {clock_source_t::monotonic_delta, t};
}

struct clocks_t {
    frame_index_t index;
    timestamp_tracker_t tracker{index, 0};
};

/// Capture time 0 is daemon time 0.
timestamp_mapper_t mapper()
{
    timestamp_mapper_t mapper;
    mapper.earliest_monotonic_delta = 0;
    return mapper;
}

TEST(append_or_merge_index_entry, merges_contiguous_timed_messages_within_half_a_second)
{
    struct case_t {
        const char* name;
        external_message_address_t second;
        timestamp_tuple_t e;
        timestamp_tuple_t l;
        bool merged;
    };
    // The first entry: bytes [100, 110) of file 0, times 1000 to 1000.
    const std::vector<case_t> cases = {
        {"499,999,999 ns from the first", {0, 110, 5}, at(1000), at(500'000'999), true},
        {"500,000,000 ns from the first", {0, 110, 5}, at(1000), at(500'001'000), false},
        {"a gap in the bytes", {0, 111, 5}, at(1000), at(1100), false},
        {"another file", {1, 110, 5}, at(1000), at(1100), false},
        {"a time going backwards", {0, 110, 5}, at(999), at(1100), false},
        {"another clock", {0, 110, 5}, {clock_source_t::perf_clock, 1000}, {clock_source_t::perf_clock, 1100}, false},
    };
    for (const case_t& c : cases) {
        clocks_t clocks;
        std::vector<external_index_entry_t> entries;
        append_or_merge_index_entry(clocks.tracker, entries, {0, 100, 10}, at(1000), at(1000));
        append_or_merge_index_entry(clocks.tracker, entries, c.second, c.e, c.l);
        if (c.merged) {
            EXPECT_EQ(entries, (std::vector<external_index_entry_t>{{{0, 100, 15}, at(1000), c.l, false}})) << c.name;
        } else {
            ASSERT_EQ(entries.size(), 2u) << c.name;
            EXPECT_EQ(entries[1], (external_index_entry_t{c.second, c.e, c.l, false})) << c.name;
        }
    }

    // Messages without times but with warnings merge among themselves, never with timed ones.
    clocks_t clocks;
    std::vector<external_index_entry_t> entries;
    append_or_merge_index_entry(clocks.tracker, entries, {0, 0, 4}, {}, {});
    append_or_merge_index_entry(clocks.tracker, entries, {0, 4, 4}, {}, {});
    append_or_merge_index_entry(clocks.tracker, entries, {0, 8, 4}, at(5), at(5));
    EXPECT_EQ(entries, (std::vector<external_index_entry_t>{{{0, 0, 8}, {}, {}, false}, {{0, 8, 4}, at(5), at(5), false}}));
}

TEST(append_or_merge_index_entry, widens_the_capture_time_range_by_the_channel_times)
{
    clocks_t clocks;
    std::vector<external_index_entry_t> entries;
    clocks.tracker.set_summary(0, std::nullopt, false);
    append_or_merge_index_entry(clocks.tracker, entries, {0, 0, 4}, at(300), at(9000));
    const timestamp_mapper_t mapped = make_timestamp_mapper(clocks.tracker);
    EXPECT_EQ(mapped.earliest_monotonic_delta, 300);
    EXPECT_EQ(mapped.vm_duration, 8700);
}

const external_channel_t annotate{external_protocol_t::annotate_v1, 0, 0, 3, 1, false};
const external_channel_t gpu{external_protocol_t::vosk_graphics_v1, 0, 0, 4, 2, false};
const external_channel_t perfetto{external_protocol_t::perfetto, 0, 0, 5, 3, false};

TEST(build_sorted_index, sorts_reorderable_channels_by_time_and_gives_untimed_entries_the_next_timed_time)
{
    // Untimed entries after the last timed one are the stream's unfinished rest: they take the
    // latest time, so that they come last.
    external_channel_index_t index;
    index.channels[annotate] = {{
                                    {{0, 10, 5}, at(400), at(400), false},
                                    {{0, 15, 5}, at(400), at(400), true},
                                    {{0, 20, 5}, at(100), at(100), false},
                                    {{0, 25, 5}, {}, {}, false},
                                    {{1, 0, 5}, at(100), at(100), true},
                                },
                                true};
    const sorted_external_index_t sorted = build_sorted_index(mapper(), index);
    const std::vector<external_replay_piece_t> expected = {
        {0, 25, 5, delta_timestamp_t::before_start},
        {0, 15, 5, delta_timestamp_t{100}},
        {0, 20, 5, delta_timestamp_t{100}},
        {0, 10, 5, delta_timestamp_t{400}},
        {1, 0, 5, delta_timestamp_t{400}},
    };
    EXPECT_EQ(sorted.at(annotate), expected);
}

TEST(build_sorted_index, other_channels_keep_stream_order_with_times_that_never_decrease)
{
    external_channel_index_t index;
    const std::vector<external_index_entry_t> entries = {
        {{0, 0, 5}, at(300), at(300), false},
        {{0, 5, 5}, at(300), at(300), true},
        {{0, 10, 5}, at(200), at(250), false},
        {{0, 15, 5}, at(500), at(600), false},
        {{0, 20, 5}, at(600), at(600), true},
    };
    index.channels[perfetto] = {entries, false};
    index.channels[gpu] = {entries, false};
    index.gpu_timeline_starts[0] = at(450);
    const sorted_external_index_t sorted = build_sorted_index(mapper(), index);
    // A later, earlier message gives the pieces before it its time.
    EXPECT_EQ(sorted.at(perfetto), (std::vector<external_replay_piece_t>{{0, 0, 5, delta_timestamp_t{200}},
                                                                         {0, 5, 5, delta_timestamp_t{200}},
                                                                         {0, 10, 5, delta_timestamp_t{200}},
                                                                         {0, 15, 5, delta_timestamp_t{500}},
                                                                         {0, 20, 5, delta_timestamp_t{500}}}));
    // The GPU channel is replayed no later than the earliest job that its machine's GPU compute
    // timeline sends after the channel's last piece.
    EXPECT_EQ(sorted.at(gpu), (std::vector<external_replay_piece_t>{{0, 0, 5, delta_timestamp_t{200}},
                                                                    {0, 5, 5, delta_timestamp_t{200}},
                                                                    {0, 10, 5, delta_timestamp_t{200}},
                                                                    {0, 15, 5, delta_timestamp_t{450}},
                                                                    {0, 20, 5, delta_timestamp_t{450}}}));
}

TEST(build_sorted_index, refuses_an_index_that_contradicts_its_protocol_or_its_stream_order)
{
    external_channel_index_t sortable_gpu;
    sortable_gpu.channels[gpu] = {{{{0, 0, 5}, at(1), at(1), false}}, true};
    try {
        build_sorted_index(mapper(), sortable_gpu);
        ADD_FAILURE() << "sortable GPU channel accepted";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(),
                     "state::external_protocol_is_reorderable(entry.first.protocol_type) == entry.second.sortable");
    }

    external_channel_index_t backwards;
    backwards.channels[annotate] = {{{{0, 10, 5}, at(1), at(1), false}, {{0, 0, 5}, at(2), at(2), false}}, true};
    try {
        build_sorted_index(mapper(), backwards);
        ADD_FAILURE() << "entries out of stream order accepted";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "index_it->message_address < next_address");
    }
}

}
}
