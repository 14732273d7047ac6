#pragma once

#include "zqcformat/pass_one/clock_source.hpp"
#include "zqcformat/pass_one/frame_address.hpp"

#include <cstdint>

namespace corvane::zqcformat::state {

class timestamp_tracker_t;

/// Pass one of one counter-block frame (type 5): cuts the frame into timed groups for the frame
/// index. The first pair opens a group; after that a group opens only at a time record that
/// changes the time once more than 1000 counter values were seen in the current group.
class block_counter_frame_state_t {
public:
    /// cpu is the frame's block_counter.cpu field; tracker outlives the state.
    block_counter_frame_state_t(const frame_address_t& frame_address, timestamp_tracker_t& tracker,
                                std::int32_t cpu) noexcept
        : frame_address_(frame_address), tracker_(&tracker), core_(cpu)
    {
    }

    /// One (key, value) pair, in frame order; record_offset is the offset of the pair's first byte
    /// in the frame payload (the type byte is offset 0). Key 0 is a monotonic_delta time, -1 a
    /// daemon_perf_clock time, 1 the thread, 2 the core; every other key is a counter value.
    void on_block_counter_record(std::uint64_t record_offset, std::int32_t key, std::int64_t value)
    {
        // Counter values are nearly every pair: they take no call unless they open a group or are
        // the first at their time.
        if (key > core_key || key < daemon_perf_clock_time_key) [[likely]] {
            if (force_group_) {
                open_group(record_offset);
                group_value_count_ = 1;
            }
            else {
                ++group_value_count_;
            }
            // The group keeps the earliest time of its values; the values that follow a time
            // record all carry that one time, so only the first of them is indexed.
            if (!time_indexed_) {
                index_group_time();
            }
            return;
        }
        on_control_record(record_offset, key, value);
    }

    /// Further counter values right after a counter value (as on_block_counter_record gives
    /// them): the group is open and its time indexed, so they only count.
    void on_following_counter_values(std::uint64_t count) noexcept { group_value_count_ += count; }

private:
    static constexpr std::int32_t monotonic_delta_time_key = 0;
    static constexpr std::int32_t daemon_perf_clock_time_key = -1;
    static constexpr std::int32_t thread_key = 1;
    static constexpr std::int32_t core_key = 2;

    void on_control_record(std::uint64_t record_offset, std::int32_t key, std::int64_t value);
    void index_group_time();
    void open_group(std::uint64_t record_offset);

    frame_address_t frame_address_;
    timestamp_tracker_t* tracker_;
    std::int32_t core_;
    // The thread fields are kept as the frame gives them but do not change the cut.
    std::int32_t tid_ = 0;
    bool tid_is_none_ = false;
    clock_source_t clock_ = clock_source_t::none;
    std::uint64_t time_ = 0;
    std::uint64_t group_offset_ = 0;
    std::int32_t group_core_ = 0;
    std::uint64_t group_value_count_ = 0;
    bool time_changed_ = false;
    bool force_group_ = true;
    /// The group's entry already holds the current time: a value at that time changes nothing.
    bool time_indexed_ = false;
};

}
