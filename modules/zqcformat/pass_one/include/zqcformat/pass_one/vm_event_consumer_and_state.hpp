#pragma once

#include "data-source/ftrace/tracepoint_format_registry.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/pass_one/kallsyms_tracker.hpp"
#include "zqcformat/pass_one/perf_state_tracker.hpp"
#include "zqcformat/pass_one/timestamp_tracker.hpp"
#include "zqcformat/pass_one/vm_uid.hpp"

namespace corvane::zqcformat::pass_one {

/// The clock bookkeeping and the kernel symbol table of one machine.
struct per_vm_state_trackers_t {
    per_vm_state_trackers_t(state::frame_index_t& index, state::vm_uid_t vm_uid) noexcept : timestamps(index, vm_uid) {}

    state::timestamp_tracker_t timestamps;
    state::kallsyms_tracker_t kallsyms;
};

/// Everything pass one learns about one machine; it accumulates over every frame of the capture
/// and is handed to the indexing steps and to pass two. The frame index is the capture's and
/// outlives this state.
struct vm_event_consumer_and_state_t {
    explicit vm_event_consumer_and_state_t(state::frame_index_t& index, state::vm_uid_t vm = 0) noexcept
        : vm_uid(vm), trackers(index, vm)
    {
    }

    state::vm_uid_t vm_uid;
    per_vm_state_trackers_t trackers;
    state::perf_state_tracker_t perf_state;
    /// The tracepoint formats of the proc records, parsed as they arrive; pass two reads them.
    ds::ftrace::tracepoint_format_registry_t tracepoint_formats;
    /// The capture's configuration, whose counter descriptions the GPU channel handlers read;
    /// set by whoever runs pass one, and outliving this state.
    const capture::detail::capture_xml_properties_t* properties = nullptr;
};

}
