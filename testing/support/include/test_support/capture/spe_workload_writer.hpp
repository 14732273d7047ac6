#pragma once

#include "test_support/capture/frame.hpp"
#include "test_support/capture/perf_data_frame_builder.hpp"
#include "test_support/capture/pea.hpp"
#include "test_support/capture/perf_record_builder.hpp"
#include "test_support/capture/perf_workload_writer.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

/// Writes what a capture holds about SPE sampling: the SPE event's attribute (key 5, an AUX
/// watermark set, sample ids 31 + CPU whose trailers carry pid, tid, time, CPU and identifier),
/// each CPU's AUX stream cut into spe_aux frames, the perf AUX records that announce it, the
/// ITRACE_START and switch records of the SPE event, and the perf sync thread frame that ties the
/// SPE timer (100 MHz, count 0 at the capture start t0) to the monotonic clock. Perf times are
/// nanoseconds on the monotonic clock.
class spe_workload_writer_t {
public:
    static constexpr std::int32_t spe_key = 5;
    static constexpr std::uint64_t timer_frequency = 100'000'000;

    spe_workload_writer_t(std::uint32_t cpu_count, std::uint64_t t0);

    std::uint64_t spe_id(std::uint32_t cpu) const noexcept { return 31 + cpu; }
    /// Ties the SPE timer to another reading: `count` at perf time `time`, `frequency` counts a
    /// second (for a capture whose sync thread frame is written apart).
    spe_workload_writer_t& timer(std::uint64_t time, std::uint64_t count, std::uint64_t frequency);
    /// The timer count at a perf time (10 ns per count unless timer() said otherwise).
    std::uint64_t timer_count(std::uint64_t time) const noexcept;

    spe_workload_writer_t& itrace_start(std::uint64_t time, std::uint32_t cpu, workload_task_t task);
    /// SWITCH of the SPE event: the task comes in (or, with out, leaves).
    spe_workload_writer_t& switch_in(std::uint64_t time, std::uint32_t cpu, workload_task_t task);
    spe_workload_writer_t& switch_out(std::uint64_t time, std::uint32_t cpu, workload_task_t task);
    /// Appends the bytes to the CPU's AUX stream and announces them with a PERF_RECORD_AUX at time
    /// with the flags (0x01 truncated, 0x08 collision, ...), its trailer naming task. With
    /// captured false the bytes never reach an spe_aux frame (the daemon lost them).
    spe_workload_writer_t& aux(std::uint64_t time, std::uint32_t cpu, workload_task_t task, const std::string& bytes,
                               std::uint64_t flags = 0, bool captured = true);

    /// A proc frame with the SPE attribute and its sample ids.
    frame_t attributes_frame() const;
    /// The perf sync thread frame of the SPE timer.
    frame_t sync_frame() const;
    /// Each CPU's captured AUX bytes in spe_aux frames of at most piece_size bytes, cut anywhere.
    std::vector<frame_t> aux_frames(std::size_t piece_size) const;
    /// A perf data frame: one block per CPU with its records in time order.
    frame_t perf_frame() const;
    /// Hands out what was written since the last call, as aux_frames(piece_size) and perf_frame()
    /// give it, and forgets it; the AUX streams go on from where they stand. For captures too
    /// large to hold whole.
    std::pair<std::vector<frame_t>, frame_t> take_frames(std::size_t piece_size);
    /// The perf records so far, to share a perf data frame with another writer's.
    const std::vector<timed_perf_record_t>& records() const noexcept { return records_; }

    /// The element of captured.xml's counters that configures an SPE description under a perf
    /// attribute key.
    static std::string captured_spe(const std::string& id, std::int32_t key = spe_key);
    /// events.xml's description of that SPE configuration.
    static std::string events_body(const std::string& id, const std::string& name);

    const pea_t& attribute() const noexcept { return builder_.attribute(); }
    /// The AUX bytes that reach spe_aux frames, over every CPU.
    std::uint64_t aux_bytes() const noexcept { return aux_bytes_; }

private:
    struct stream_piece_t {
        std::uint64_t offset = 0;
        std::string bytes;
    };

    sample_id_t trailer(std::uint64_t time, std::uint32_t cpu, workload_task_t task) const;

    perf_record_builder_t builder_;
    std::uint32_t cpu_count_;
    std::uint64_t timer_time_;
    std::uint64_t timer_start_count_ = 0;
    std::uint64_t timer_frequency_ = timer_frequency;
    std::vector<timed_perf_record_t> records_;
    std::map<std::uint32_t, std::uint64_t> stream_ends_;
    std::map<std::uint32_t, std::vector<stream_piece_t>> captured_;
    std::uint64_t aux_bytes_ = 0;
};

}
