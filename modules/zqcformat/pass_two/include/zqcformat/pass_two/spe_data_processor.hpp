#pragma once

// Pass two, beside the replay: SPE records carry a timer count, a context id and an address but
// neither the thread nor the capture time. The processor keeps each CPU's timeline of tasks
// switched in (from the perf switch, AUX and ITRACE_START records), its AUX ranges and positions
// from pass one, and how far its AUX data was cut; the replay asks it after every piece to release
// the records up to the time reached, so they enter the event queue in step with everything else.

#include "data-source/spe/spe_record.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/pass_one/perf_aux_tracker.hpp"
#include "zqcformat/pass_one/timestamp_mapper.hpp"
#include "zqcformat/pass_two/aux_data_loader.hpp"
#include "zqcformat/pass_two/pass_two_event_queue.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// Where one PERF_RECORD_AUX left its CPU's AUX data, on the capture's time line.
struct spe_aux_position_t {
    std::int64_t timestamp = -1;
    /// aux_offset + aux_size of the record.
    std::uint64_t end_position = 0;
    /// The record's flags: 0x01 truncated, 0x02 overwrite, 0x04 partial, 0x08 collision.
    std::uint64_t flags = 0;
};

/// A task switched in on a CPU.
struct spe_task_switch_t {
    std::int64_t timestamp = -1;
    task_id_t task;
};

/// One CPU's SPE progress.
struct spe_cpu_state_t {
    static constexpr std::int64_t no_resume_time = std::numeric_limits<std::int64_t>::max();

    std::vector<state::aux_range_entry_t> ranges;
    /// The cutting position: always at the end of the last handled record.
    std::size_t range_index = 0;
    std::optional<std::size_t> loaded_range;
    std::vector<std::span<const std::byte>> spans;
    std::size_t span_index = 0;
    std::size_t span_offset = 0;

    std::vector<spe_aux_position_t> positions;
    std::size_t next_position = 0;

    std::vector<spe_task_switch_t> switches;
    std::size_t applied_switches = 0;
    bool switches_sorted = true;
    task_id_t current_task{0, false, 0};

    /// The time up to which the CPU's data was processed; -1 before the first call.
    std::int64_t last_timestamp = -1;
    /// AUX data of the CPU was reported missing and has not been reported restored.
    bool missing = false;
    /// The time of the first record after the last loss.
    std::int64_t resume_time = no_resume_time;
};

/// Turns the SPE records of every CPU of one machine into events of the queue, each at the time
/// its timer count maps to, bounded by the CPU's processed time and by the time of the AUX record
/// that covers it, attributed to the task running on the CPU then.
class spe_data_processor_t {
public:
    /// The mapper converts timer counts; without timer-count pairs in the capture the first
    /// record is an assertion failure. All three outlive the processor.
    spe_data_processor_t(pass_two_event_queue_t& queue, state::timestamp_mapper_t& mapper, aux_data_loader_t& loader) noexcept
        : queue_(queue), mapper_(mapper), loader_(loader)
    {
    }

    /// A CPU with AUX ranges; only such CPUs record task switches.
    void add_cpu(std::uint32_t cpu, std::vector<state::aux_range_entry_t> ranges, std::vector<spe_aux_position_t> positions);

    /// The task switched in on the CPU at t; no earlier than the CPU's processed time.
    void add_task_switch(std::int64_t t, std::uint32_t cpu, const task_id_t& task);

    /// Releases the CPU's records up to limit; returns limit.
    std::int64_t process_aux(std::uint32_t cpu, spe_cpu_state_t& state, std::int64_t limit);

    /// Every CPU up to limit, then the restored bookmark of every CPU whose data resumed by then.
    void process_until(std::int64_t limit);

    /// At the end: every CPU to the end of its data, then the restored bookmark of every CPU whose
    /// data resumed after its last loss.
    void finish();

    /// Queues the "SPE Aux data restored" bookmark of the CPU at t.
    void make_restored_bookmark(std::int64_t t, std::uint32_t cpu);

    [[nodiscard]] std::map<std::uint32_t, spe_cpu_state_t>& cpus() noexcept { return cpus_; }

private:
    /// Cuts the record that ends at stream position end_position; false when it lies beyond limit
    /// and must be cut again next time.
    bool handle_record(std::uint32_t cpu, spe_cpu_state_t& state, const ds::spe::spe_record_t& record,
                       std::uint64_t end_position, std::int64_t limit);
    void apply_switches(spe_cpu_state_t& state, std::int64_t until);
    /// True when a missing-data bookmark was queued.
    bool report_flags(std::uint32_t cpu, spe_cpu_state_t& state, std::uint64_t flags, std::int64_t t);
    void emit(std::uint32_t cpu, const spe_cpu_state_t& state, const ds::spe::spe_record_t& record, std::int64_t t,
              std::optional<std::uint64_t> interval);

    pass_two_event_queue_t& queue_;
    state::timestamp_mapper_t& mapper_;
    aux_data_loader_t& loader_;
    std::map<std::uint32_t, spe_cpu_state_t> cpus_;
    std::unordered_map<std::uint32_t, std::int64_t> last_record_time_by_tid_;
    bool context_mismatch_reported_ = false;
};

}
