#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/model/unique_thread_id.hpp"
#include "zqcformat/events/thread_events.hpp"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane::analysis::db::write {

/// A call-chain frame resolved through the thread's mappings: the file offset within the mapping
/// and the mapping's executable path id, or the address and -1 when no mapping holds it.
struct resolved_frame_t {
    std::uint64_t address = 0;
    std::int64_t path = -1;

    friend bool operator==(const resolved_frame_t&, const resolved_frame_t&) = default;
};

/// A user register whose value was resolved as an address like a frame.
struct resolved_register_t {
    std::uint64_t number = 0;
    std::uint64_t value = 0;
    std::int64_t path = -1;

    friend bool operator==(const resolved_register_t&, const resolved_register_t&) = default;
};

struct resolved_register_set_t {
    std::uint64_t abi = 0;
    std::vector<resolved_register_t> registers;
    bool aarch64_numbering = false;
};

/// The backtrace sample stream of the machine (key 5), one record per sample. With off-CPU
/// profiling (the hold flag) a context-switch sample is held until its thread runs again or exits,
/// and its record then says how long the thread was off the CPU; records of released samples keep
/// their sample time and the sequence taken when they were held.
class db_backtrace_event_streams_t {
public:
    using group_value_t = zqcformat::pass_two::backtrace_counter_value_t;

    /// Creates directory 5 (when not there yet) and the stream of the machine (0 the primary one).
    db_backtrace_event_streams_t(capture_db_root_t& root, bool hold, std::uint64_t machine = 0);

    [[nodiscard]] bool holds_samples() const noexcept { return hold_; }

    /// Writes the sample now, or holds it (a context-switch sample with the hold flag set; dropped
    /// for the idle thread, the system-wide utid and exited threads). Without the hold flag a
    /// context-switch sample is written as a timer sample. A classification above 3 is an
    /// assertion failure. A held sample is copied into the room of the one it replaces, so the
    /// caller keeps its buffers for the next sample.
    void write_sample(std::int64_t t,
                      std::uint32_t cpu,
                      unique_thread_id_t utid,
                      std::uint32_t classification,
                      std::uint32_t switch_state,
                      const std::vector<resolved_frame_t>& chain,
                      const resolved_register_set_t& registers,
                      const std::vector<group_value_t>& values);

    /// Writes the thread's held sample, if any, with the time off the CPU up to t, and forgets it.
    void release_held_sample(std::int64_t t, unique_thread_id_t utid);

    /// The thread exits at t: its held sample is written, and later context-switch samples of it are dropped.
    void on_thread_exit(std::int64_t t, unique_thread_id_t utid);

    /// At the end of the replay: writes every sample still held, off the CPU up to t (0 for a
    /// sample after t). The samples stay held.
    void release_all_held_samples(std::int64_t t);

    /// Writes an off-CPU interval whose length is already known (2^63 - 1: until the end of the
    /// capture) as a record of its own, at once and without holding it.
    void write_off_cpu_interval(std::int64_t t,
                                std::uint32_t cpu,
                                unique_thread_id_t utid,
                                std::uint32_t switch_state,
                                const std::vector<resolved_frame_t>& chain,
                                const resolved_register_set_t& registers,
                                const std::vector<group_value_t>& values,
                                std::int64_t duration);

    [[nodiscard]] std::uint64_t record_count() const noexcept { return sequence_; }

private:
    struct held_sample_t {
        std::int64_t time = 0;
        std::uint64_t sequence = 0;
        std::uint32_t cpu = 0;
        std::uint32_t switch_state = 0;
        std::vector<resolved_frame_t> chain;
        resolved_register_set_t registers;
        std::vector<group_value_t> values;
    };

    void write_record(std::int64_t t,
                      std::uint64_t sequence,
                      std::uint32_t cpu,
                      unique_thread_id_t utid,
                      std::uint32_t classification,
                      std::uint32_t switch_state,
                      const std::vector<resolved_frame_t>& chain,
                      const resolved_register_set_t& registers,
                      const std::vector<group_value_t>& values,
                      std::int64_t duration);

    void write_held(unique_thread_id_t utid, const held_sample_t& held, std::int64_t duration);

    capture_db_stream_t stream_;
    std::uint64_t sequence_ = 0;
    std::unordered_map<unique_thread_id_t, held_sample_t> held_;
    std::unordered_set<unique_thread_id_t> exited_;
    bool hold_;
};

}
