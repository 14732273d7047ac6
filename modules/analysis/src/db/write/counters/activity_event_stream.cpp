/*
 * Writes activity switches and stops of threads as records of a capture stream. write_switch and
 * write_stop settle the device number and then share write, which encodes the record under its
 * time and a running sequence number. max_device_no is raised on the way, starting from the
 * configured core count less one.
 */
#include "analysis/db/write/counters/activity_event_stream.hpp"

#include "core/assertion_failure.hpp"
#include "db/codec/codec.hpp"

#include <algorithm>
#include <utility>

namespace corvane::analysis::db::write {

activity_event_stream_t::activity_event_stream_t(capture_db_stream_t s, std::uint64_t slots, std::uint64_t cores)
    : stream(std::move(s)),
      slot_count(slots),
      core_count(cores),
      max_device_no(cores == 0 ? 0 : static_cast<std::uint32_t>(cores - 1))
{
}

// Keeps the slot inside the configured range: with four slots, 9 becomes 3. With none configured
// the result is 0, which also avoids the wrap of slot_count - 1.
std::uint32_t activity_event_stream_t::clamp_slot(std::uint32_t slot) const noexcept
{
    if (slot_count == 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(slot, slot_count - 1));
}

void activity_event_stream_t::write_switch(std::int64_t t,
                                           std::optional<std::uint32_t> core,
                                           std::uint32_t slot,
                                           unique_thread_id_t utid,
                                           std::int32_t activity)
{
    using device_no_t = std::uint64_t;
    std::uint32_t dev_no = core.value_or(0);
    // With a single core the reported number is ignored and device 0 used. A core_count of 0 sets
    // no limit, so max_device_no grows with the numbers seen.
    if (core_count == 1) {
        dev_no = 0;
    }
    else {
        CORVANE_CHECK((core_count == 0) || (dev_no < device_no_t(core_count)));
        max_device_no = std::max(max_device_no, dev_no);
    }
    write(t, false, slot, dev_no, utid, activity);
}

void activity_event_stream_t::write_stop(std::int64_t t,
                                         std::optional<std::uint32_t> core,
                                         std::uint32_t slot,
                                         unique_thread_id_t utid)
{
    if (core) {
        max_device_no = std::max(max_device_no, *core);
    }
    write(t, true, slot, core.value_or(0), utid, 0);
}

void activity_event_stream_t::write(std::int64_t t,
                                    bool stop,
                                    std::uint32_t slot,
                                    std::uint32_t device,
                                    unique_thread_id_t utid,
                                    std::int32_t activity)
{
    namespace codec = corvane::db::codec;
    // Gives records of equal time distinct keys in the order of the calls.
    const std::uint64_t key1 = sequence++;
    // A stop record has no activity field, hence the smaller bound. The bound has to cover all
    // that the lambda below writes.
    const std::size_t bound = stop ? 21 : 26;
    stream.write_record(t, key1, bound, [&](codec::output_span_t out) {
        out = codec::write(out, static_cast<std::uint8_t>(stop ? 1 : 0));
        out = codec::write_packed_u32(out, clamp_slot(slot));
        out = codec::write_packed_u32(out, device);
        out = codec::write_packed_u64(out, static_cast<std::uint64_t>(utid));
        if (!stop) {
            out = codec::write_packed_u32(out, static_cast<std::uint32_t>(activity));
        }
        return out;
    });
}

}
