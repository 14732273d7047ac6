/*
 * Splits the values of a block counter frame into groups for the frame index. Control records
 * update the current clock, time, thread and core. A group opens at a control record when one is
 * forced, or when the time has changed and the group holds more than 1000 values. It is indexed as
 * a piece of the frame, under the core and offset at which it opened.
 */
#include "zqcformat/pass_one/block_counter_frame_state.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/timestamp_tracker.hpp"

namespace corvane::zqcformat::state {
namespace {

constexpr std::uint64_t max_values_per_group = 1000;

}

// Uses the open group's own offset and core: while its piece is the last one indexed, insert_frame
// adds none and only lowers that piece's time if this one is earlier.
void block_counter_frame_state_t::index_group_time()
{
    tracker_->frame_index().insert_frame(frame_address_, tracker_->vm_uid(), group_core_, group_offset_,
                                         tracker_->observe(clock_, time_));
    time_indexed_ = true;
}

void block_counter_frame_state_t::on_control_record(std::uint64_t record_offset, std::int32_t key, std::int64_t value)
{
    switch (key) {
    case monotonic_delta_time_key:
    case daemon_perf_clock_time_key: {
        const clock_source_t clock =
            key == monotonic_delta_time_key ? clock_source_t::monotonic_delta : clock_source_t::daemon_perf_clock;
        const auto time = static_cast<std::uint64_t>(value);
        // A change sticks until a group opens: after times 5, 7, 7 the second 7 still counts as
        // changed.
        const bool changed = clock_ != clock || time != time_ || time_changed_;
        time_ = time;
        clock_ = clock;
        tid_ = 0;
        tid_is_none_ = false;
        time_changed_ = changed;
        time_indexed_ = false;
        if (force_group_ || (changed && group_value_count_ > max_values_per_group)) {
            open_group(record_offset);
        }
        return;
    }
    case thread_key:
        tid_is_none_ = value == -1;
        tid_ = tid_is_none_ ? 0 : static_cast<std::int32_t>(value);
        break;
    case core_key:
        core_ = static_cast<std::int32_t>(value);
        break;
    default:
        CORVANE_FAIL("a counter value is not a control record");
    }
    if (force_group_) {
        open_group(record_offset);
    }
}

void block_counter_frame_state_t::open_group(std::uint64_t record_offset)
{
    group_offset_ = record_offset;
    group_core_ = core_;
    tracker_->frame_index().insert_frame(frame_address_, tracker_->vm_uid(), core_, record_offset,
                                         tracker_->observe(clock_, time_));
    group_value_count_ = 0;
    time_changed_ = false;
    force_group_ = false;
}

}
