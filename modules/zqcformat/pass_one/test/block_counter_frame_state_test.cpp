/*
 * Checks how the pairs of a block counter frame are cut into pieces for the frame index. Each test
 * feeds time, thread, core and counter pairs through a small fixture and then looks at the pieces:
 * their offsets, time and device. The rule under test is that a new piece starts at a time pair,
 * when its time differs from that of the open group and the group already holds more than 1000
 * values. The time and device of a piece are fixed when it opens.
 */
#include "zqcformat/pass_one/block_counter_frame_state.hpp"

#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/timestamp_tracker.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::zqcformat::state {
namespace {

// The first four keys are control pairs that set the time, thread or core for what follows;
// counter_key stands for an ordinary counter.
constexpr std::int32_t delta_key = 0;
constexpr std::int32_t daemon_key = -1;
constexpr std::int32_t thread_key = 1;
constexpr std::int32_t core_key = 2;
constexpr std::int32_t counter_key = 17;

const frame_address_t frame{2, 400, 100000};

/// Feeds pairs to one frame's state at offsets 1, 4, 7, ... as the frame loop would.
class block_counter_frame_t {
public:
    // 5 is the VM uid that pieces() looks up. The cpu is the device expected for a piece until a
    // core pair names another.
    explicit block_counter_frame_t(std::int32_t cpu = 3) : tracker_(index_, 5), state_(frame, tracker_, cpu) {}

    block_counter_frame_t& pair(std::int32_t key, std::int64_t value)
    {
        state_.on_block_counter_record(next_offset_, key, value);
        next_offset_ += 3;
        return *this;
    }

    // The values themselves do not matter to the cuts, only how many there are.
    block_counter_frame_t& values(int n)
    {
        for (int i = 0; i < n; ++i) {
            pair(counter_key, i);
        }
        return *this;
    }

    [[nodiscard]] std::uint64_t next_offset() const { return next_offset_; }
    [[nodiscard]] const timestamp_tracker_t& tracker() const { return tracker_; }

    // Returns a copy, empty when nothing was indexed for the VM.
    [[nodiscard]] std::vector<whole_frame_piece_t> pieces() const
    {
        const auto found = index_.whole_frame_pieces().find(5);
        return found == index_.whole_frame_pieces().end() ? std::vector<whole_frame_piece_t>{} : found->second;
    }

private:
    // The order of declaration matters: the tracker is built on the index and the state on the
    // tracker, so each needs the one before it to exist.
    frame_index_t index_;
    timestamp_tracker_t tracker_;
    block_counter_frame_state_t state_;
    std::uint64_t next_offset_ = 1;
};

timestamp_tuple_t delta(std::uint64_t v) { return {clock_source_t::monotonic_delta, v}; }

TEST(block_counter_frame_state, opens_a_group_at_a_changed_time_only_after_more_than_1000_values)
{
    struct case_t {
        int values_before_change;
        std::int64_t next_time;
        bool opens;
    };
    // 1000 and 1001 values lie on the two sides of the limit. The third case has plenty of values
    // but repeats the group's time.
    const case_t cases[] = {
        {1000, 6, false},
        {1001, 6, true},
        {5000, 5, false},  // the same time never cuts
        {1, 6, false},
    };
    for (const auto& c : cases) {
        block_counter_frame_t f;
        f.pair(delta_key, 5).values(c.values_before_change);
        // Taken before the time pair is fed, as the new piece must begin at that pair and not at
        // the value behind it. With 1001 values the cut is at 1 + 3 * 1002 = 3007.
        const std::uint64_t cut = f.next_offset();
        f.pair(delta_key, c.next_time).values(3);
        const auto pieces = f.pieces();
        ASSERT_EQ(pieces.size(), c.opens ? 2u : 1u) << c.values_before_change;
        EXPECT_EQ(pieces[0].frame_address, frame);
        EXPECT_EQ(pieces[0].from_offset, 1u);
        EXPECT_EQ(pieces[0].timestamp, delta(5));
        EXPECT_EQ(pieces[0].device_no, 3);
        if (c.opens) {
            EXPECT_EQ(pieces[0].end_offset, cut);
            EXPECT_EQ(pieces[1].from_offset, cut);
            // The last piece runs to the end of the frame, and the one before it ends where it
            // starts, so no offset is lost between them.
            EXPECT_EQ(pieces[1].end_offset, frame.frame_length);
            EXPECT_EQ(pieces[1].timestamp, delta(6));
        }
        else {
            EXPECT_EQ(pieces[0].end_offset, frame.frame_length);
        }
    }
}

TEST(block_counter_frame_state, a_time_changed_earlier_in_the_group_cuts_at_a_later_repeat)
{
    block_counter_frame_t f;
    // The change to 6 comes after only 500 values and does not cut. At the repeat the group holds
    // 1100, and 6 is compared with the group's own time, 5, not with the time pair before it.
    f.pair(delta_key, 5).values(500).pair(delta_key, 6).values(600);
    const std::uint64_t cut = f.next_offset();
    f.pair(delta_key, 6).values(1);
    const auto pieces = f.pieces();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].timestamp, delta(5));
    EXPECT_EQ(pieces[1].from_offset, cut);
    EXPECT_EQ(pieces[1].timestamp, delta(6));
}

TEST(block_counter_frame_state, a_first_counter_value_opens_an_untimed_group_that_stays_untimed)
{
    block_counter_frame_t f;
    // Time 5 comes when the group holds two values, so it neither cuts nor gives the group a time.
    // Time 9 finds 2002 values and opens the second piece.
    f.values(2).pair(delta_key, 5).values(2000).pair(delta_key, 9).values(1);
    const auto pieces = f.pieces();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].from_offset, 1u);
    EXPECT_FALSE(pieces[0].timestamp.is_set());
    EXPECT_EQ(pieces[1].timestamp, delta(9));
}

TEST(block_counter_frame_state, the_first_pair_opens_the_group_with_the_current_core)
{
    struct case_t {
        std::int32_t first_key;
        std::int64_t first_value;
        std::int32_t expected_device;
    };
    // A thread pair opens the group on the fixture's core 3, whatever its value, while a core pair
    // takes effect before the group opens and gives 9.
    const case_t cases[] = {
        {thread_key, -1, 3},
        {thread_key, 77, 3},
        {core_key, 9, 9},
    };
    for (const auto& c : cases) {
        block_counter_frame_t f;
        // The later time 40 and core 12 must not show in the piece, since the group is already
        // open and too small to be cut.
        f.pair(c.first_key, c.first_value).pair(delta_key, 40).values(1).pair(core_key, 12).values(1);
        const auto pieces = f.pieces();
        ASSERT_EQ(pieces.size(), 1u) << c.first_key;
        EXPECT_EQ(pieces[0].from_offset, 1u);
        EXPECT_EQ(pieces[0].device_no, c.expected_device);
        // The group opened before any time: unset, and unset sorts first.
        EXPECT_FALSE(pieces[0].timestamp.is_set());
    }
}

TEST(block_counter_frame_state, daemon_times_are_observed_on_their_own_clock)
{
    block_counter_frame_t f;
    // No summary is set, so the daemon's time is kept on its own clock and not turned into a
    // delta.
    f.pair(daemon_key, 123456).values(1001).pair(delta_key, 7).values(1);
    const auto pieces = f.pieces();
    ASSERT_EQ(pieces.size(), 2u) << "a clock change is a changed time";
    EXPECT_EQ(pieces[0].timestamp, (timestamp_tuple_t{clock_source_t::daemon_perf_clock, 123456}));
    EXPECT_EQ(pieces[1].timestamp, delta(7));
    // Each time must widen only the range of its own clock.
    EXPECT_EQ(f.tracker().range(clock_source_t::daemon_perf_clock), (timestamp_range_t{123456, 123456}));
    EXPECT_EQ(f.tracker().range(clock_source_t::monotonic_delta), (timestamp_range_t{7, 7}));
}

}
}
