#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>
#include <optional>

namespace corvane::analysis::db::write {

/// The activity stream of one counter key: switch and stop records of its activity slots, shared
/// by the activity events of the key and the values of its activity counter.
class activity_event_stream_t {
public:
    /// The largest device number starts at core count - 1 (0 without cores).
    activity_event_stream_t(capture_db_stream_t stream, std::uint64_t slot_count, std::uint64_t core_count);

    /// A slot switches to an activity. With one core every core is device 0; otherwise the core
    /// (0 when absent) must lie below a non-zero core count.
    void write_switch(std::int64_t t, std::optional<std::uint32_t> core, std::uint32_t slot, unique_thread_id_t utid,
                      std::int32_t activity);
    /// A slot stops; the device is the core (0 when absent), without a core-count check.
    void write_stop(std::int64_t t, std::optional<std::uint32_t> core, std::uint32_t slot, unique_thread_id_t utid);

    std::uint32_t get_max_device_no() const noexcept { return max_device_no; }
    std::uint64_t record_count() const noexcept { return sequence; }
    std::uint64_t slots() const noexcept { return slot_count; }
    std::uint64_t cores() const noexcept { return core_count; }

private:
    std::uint32_t clamp_slot(std::uint32_t slot) const noexcept;
    void write(std::int64_t t, bool stop, std::uint32_t slot, std::uint32_t device, unique_thread_id_t utid,
               std::int32_t activity);

    capture_db_stream_t stream;
    std::uint64_t sequence = 0;
    std::uint64_t slot_count = 0;
    std::uint64_t core_count = 0;
    std::uint32_t max_device_no = 0;
};

}
