#pragma once

#include "analysis/db/executable_path_id.hpp"
#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/executable_path_pool.hpp"
#include "data-source/linux/kallsyms_modules_tracker.hpp"
#include "data-source/perf/perf_attr_table.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/pass_two/call_chain_buffers.hpp"
#include "zqcformat/pass_two/db_writer_event_consumer.hpp"
#include "zqcformat/pass_two/linux_task_state_tracker.hpp"
#include "zqcformat/pass_two/sorted_event_queue.hpp"
#include "zqcformat/pass_two/unique_thread_id_allocator.hpp"
#include "zqcformat/pass_two/vm_sorted_event_consumer.hpp"

#include <cstdint>
#include <memory>
#include <unordered_set>

namespace corvane::zqcformat::db {

/// The pass-two objects of the host machine, in the order they are built and depend on each
/// other: the task tracker, the database sink, the chain buffers the consumer hands back to the
/// perf decoder, the sorted consumer over them, and the event queue that hands the consumer its
/// events. Destroying it writes the last block of every stream.
struct host_pass_two_machine_t {
    using consumer_t = pass_two::vm_sorted_event_consumer_t<analysis::db::write::executable_path_pool_t,
                                                            pass_two::linux_task_state_tracker_t,
                                                            db_writer_event_consumer_t>;
    using queue_t = pass_two::sorted_event_queue_t<consumer_t>;

    host_pass_two_machine_t(analysis::db::write::capture_db_root_t& root,
                            const capture::detail::capture_xml_properties_t& properties,
                            analysis::db::write::executable_path_pool_t& pool,
                            std::unordered_set<executable_path_id_t>& referenced_paths,
                            pass_two::unique_thread_id_allocator_t& utids,
                            std::unordered_set<std::uint32_t> per_thread_perf_keys = {},
                            bool switch_tracking = false);

    pass_two::linux_task_state_tracker_t tracker;
    db_writer_event_consumer_t sink;
    pass_two::call_chain_buffers_t spare_chains;
    consumer_t consumer;
    queue_t queue;
};

/// What the host machine's pass two is built from; every reference outlives the machine.
struct db_writer_inputs_t {
    analysis::db::write::capture_db_root_t& root;
    const capture::detail::capture_xml_properties_t& properties;
    /// The module ranges of the host's kernel symbols.
    const ds::lnx::kallsyms_modules_tracker_t& kernel_modules;
    analysis::db::write::executable_path_pool_t& pool;
    std::unordered_set<executable_path_id_t>& referenced_paths;
    pass_two::unique_thread_id_allocator_t& utids;
    /// The host's perf attributes by key, which tell the counters perf counts per thread.
    const ds::perf::perf_attr_table_t* perf_attributes = nullptr;
    /// The host is in application mode: switches to the idle thread only stop the current one.
    bool switch_tracking = false;
};

/// The capture counter keys whose perf events sample the thread and either do not inherit or
/// inherit with per-thread statistics.
std::unordered_set<std::uint32_t> per_thread_perf_keys(const ds::perf::perf_attr_table_t& attributes);

/// Builds the host machine's pass two: the kernel and its modules mapped into the idle thread
/// (a module by its interned name from offset 0, the kernel image as the built-in kernel path
/// with file offsets equal to addresses), the sink's fixed streams, and the counter consumers
/// known before any value.
std::unique_ptr<host_pass_two_machine_t> make_db_writer_event_consumer(const db_writer_inputs_t& inputs);

}
