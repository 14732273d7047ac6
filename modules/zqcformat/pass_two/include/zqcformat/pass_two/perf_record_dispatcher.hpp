#pragma once

// Pass two of the perf records: the replay hands each perf record, in time order, to the
// dispatcher, which decodes it once more (with the decoders pass one used) and turns it into
// events of the machine's queue: mappings, names, forks and exits, context switches, lost-data
// warnings, counter values and backtrace samples. THROTTLE and UNTHROTTLE only change the
// throttle state that later samples read.

#include "core/codec/byte_cursor.hpp"
#include "data-source/perf/codec/perf_record_cursor.hpp"
#include "data-source/perf/codec/ring_buffer_parser.hpp"
#include "data-source/perf/codec/sample_id_extractor.hpp"
#include "zqcformat/events/delta_timestamp.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/events/thread_events.hpp"
#include "zqcformat/pass_one/timestamp_tuple.hpp"
#include "zqcformat/pass_two/call_chain_buffers.hpp"
#include "zqcformat/pass_two/pass_two_event_queue.hpp"
#include "zqcformat/pass_two/perf_pass_two_state.hpp"
#include "zqcformat/pass_two/perf_record_context.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::ds::ftrace {
struct tracepoint_format_t;
}

namespace corvane::zqcformat::state {
struct perf_state_tracker_t;
}

namespace corvane::zqcformat::capture::detail {
class counter_entries_t;
struct counter_entry_t;
}

namespace corvane::zqcformat::pass_two {

/// Decodes the perf records of one machine in pass two. Its collaborators outlive it: the
/// machine's perf state of pass one (attributes, metric event keys, the summary's capability
/// flag), the capture's counters by key (the counter definitions of attribute keys) and the
/// machine's enqueuer, whose mapper gives the records their times and whose queue takes the events,
/// and the spare chain buffers (when given) that a sample's chain is decoded into.
class perf_record_dispatcher_t {
public:
    perf_record_dispatcher_t(const state::perf_state_tracker_t& perf,
                             const capture::detail::counter_entries_t& counters,
                             pass_two_enqueuer_t& enqueuer,
                             call_chain_buffers_t* spare_chains = nullptr) noexcept;
    // Its resolved group members point into its own state.
    perf_record_dispatcher_t(const perf_record_dispatcher_t&) = delete;
    perf_record_dispatcher_t& operator=(const perf_record_dispatcher_t&) = delete;

    /// Every record of one block: the records one CPU's ring buffer gave.
    void consume_block(std::span<const std::byte> bytes, std::uint32_t block_cpu);

    /// Every block of a perf data frame, from the cursor just after the type byte to the frame's end.
    void consume_frame(corvane::codec::byte_cursor_t& frame);

    /// Consumes exactly one record from the cursor (at the record's first byte) and returns true.
    bool consume_record(corvane::codec::byte_cursor_t& cursor, perf_record_context_t& context);

    [[nodiscard]] perf_pass_two_state_t& state() noexcept { return state_; }

private:
    using cursor_t = ds::perf::perf_record_cursor_t;
    using header_t = ds::perf::perf_record_header_t;
    using sample_id_t = ds::perf::perf_sample_id_t;

    bool on_throttle(bool unthrottle, std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context);
    bool on_sample(std::uint64_t start, const header_t& header, cursor_t& cursor, const perf_record_context_t& context);
    bool on_mmap(std::uint64_t start, const header_t& header, cursor_t& cursor, const perf_record_context_t& context,
                 std::uint64_t tid_word, std::uint64_t addr, std::uint64_t len, std::uint64_t pgoff);
    bool on_lost(std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context);
    bool on_comm(std::uint64_t start, const header_t& header, cursor_t& cursor, const perf_record_context_t& context);
    bool on_exit_or_fork(bool fork, std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context);
    bool on_read(std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context);
    bool on_aux(std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context);
    bool on_itrace_start(std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context);
    bool on_lost_samples(std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context);
    bool on_switch(std::uint64_t start, const header_t& header, cursor_t& cursor, const perf_record_context_t& context);
    bool on_switch_cpu_wide(std::uint64_t start, const header_t& header, cursor_t& cursor,
                            const perf_record_context_t& context);

    /// The skip rule: drops the rest of the record, runs the bounds checks and returns true.
    static bool skip(std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context);
    /// Drops the rest of the record and checks that it consumed bytes and lies inside its block.
    static void finish(std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context);

    /// The registered format of a tracepoint attribute's config, or null.
    const ds::ftrace::tracepoint_format_t* format_of(const ds::perf::perf_event_attr_t& attribute) const;
    /// Whether a tracepoint gives its own counter values, so that its period counts nothing.
    bool is_value_tracepoint(const ds::ftrace::tracepoint_format_t* format, std::uint64_t id) const;

    sample_id_t extract_sample_id(cursor_t& cursor) const;
    /// The sample-identifier time rule, mapped; updates the CPU's last time.
    state::delta_timestamp_t trailer_time(const sample_id_t& id, std::uint32_t cpu);
    state::delta_timestamp_t map(const state::timestamp_tuple_t& tuple) const;
    /// The trailer's task when its attribute samples TID.
    static std::optional<task_id_t> trailer_task(const sample_id_t& id);

    /// What a group read's member id resolves to through pass one's attributes and the capture's
    /// counters, which stay as they are through the replay.
    struct group_member_t {
        std::uint64_t id = 0;
        bool valid = false;
        std::optional<std::int32_t> key;
        bool metric = false;
        const ds::perf::perf_event_attr_t* attribute = nullptr;
        const capture::detail::counter_entry_t* series = nullptr;
        /// The member's last value, once looked up for a machine-wide instance (a value of an
        /// unordered map, which stays where it is).
        std::uint64_t* previous = nullptr;
    };
    /// The member of id, resolved when first seen or after another id took its place.
    group_member_t& group_member(std::uint64_t id);

    /// Adds cpu to the CPUs for which a context switch was queued; says whether it was new.
    bool first_switch_on(std::uint32_t cpu);

    const state::perf_state_tracker_t& perf_;
    const capture::detail::counter_entries_t& counters_;
    pass_two_enqueuer_t& output_;
    call_chain_buffers_t* spare_chains_;
    perf_pass_two_state_t state_;
    std::string text_;
    ds::perf::perf_sample_t sample_;
    // Buffers of on_sample kept from sample to sample, so a sample allocates nothing.
    thread_backtrace_event_t<task_id_t, ds::perf::perf_register_values_t> backtrace_;
    std::vector<backtrace_counter_value_t> plain_values_;
    std::vector<backtrace_counter_value_t> metric_values_;
    /// Members by the low bits of their ids.
    std::array<group_member_t, 64> group_members_{};
    /// Bit n: CPU n is known to be in the state's seen_switch_cpus.
    std::uint64_t switch_cpus_known_ = 0;
};

}
