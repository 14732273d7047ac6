/*
 * Builds the second-pass machine that writes events to the database and seeds it with the kernel's
 * address ranges. The queue feeds the consumer, which works on the tracker and the sink. The
 * kernel ranges are mapped on the tracker's idle thread and the up-front counter consumers are
 * created before the machine is returned, so no event can be pushed ahead of them.
 */
#include "zqcformat/pass_two/make_db_writer_event_consumer.hpp"

#include "zqcformat/pass_two/kernel_range.hpp"

#include "data-source/perf/types.hpp"

#include <utility>

namespace corvane::zqcformat::db {

// The parts are wired to each other by reference and pointer: sink to tracker, consumer to both,
// queue to consumer. C++ initialises members in declaration order, whatever this list says, and
// the addresses stay good only while the machine stays where it was built.
host_pass_two_machine_t::host_pass_two_machine_t(analysis::db::write::capture_db_root_t& root,
                                                 const capture::detail::capture_xml_properties_t& properties,
                                                 analysis::db::write::executable_path_pool_t& pool,
                                                 std::unordered_set<executable_path_id_t>& referenced_paths,
                                                 pass_two::unique_thread_id_allocator_t& utids,
                                                 std::unordered_set<std::uint32_t> per_thread_perf_keys,
                                                 bool switch_tracking)
    : tracker(0, pool, referenced_paths, utids),
      sink(root, properties.counters, &tracker, properties.off_cpu_profiling, std::move(per_thread_perf_keys),
           switch_tracking),
      consumer(pool, tracker, sink, &spare_chains),
      queue(consumer)
{
}

// A key with tid and no inherit is kept, one with tid and inherit is kept only if inherit_stat is
// set too, and one without tid is dropped.
std::unordered_set<std::uint32_t> per_thread_perf_keys(const ds::perf::perf_attr_table_t& attributes)
{
    using flags_t = ds::perf::perf_attrib_flags_t;
    // perf_event_attr.inherit_stat: an inherited counter that still keeps per-thread totals.
    constexpr std::uint64_t inherit_stat = 1ull << 11;
    std::unordered_set<std::uint32_t> keys;
    for (const auto& [key, attribute] : attributes.attributes_by_key) {
        if (attribute.has_sample(ds::perf::perf_sample_type_t::tid) &&
            (!attribute.has_flag(flags_t::inherit) || attribute.has_flag(inherit_stat))) {
            keys.insert(static_cast<std::uint32_t>(key));
        }
    }
    return keys;
}

std::unique_ptr<host_pass_two_machine_t> make_db_writer_event_consumer(const db_writer_inputs_t& inputs)
{
    const std::set<kernel_range_t> ranges = make_kernel_ranges(inputs.kernel_modules.ranges());
    auto machine = std::make_unique<host_pass_two_machine_t>(
        inputs.root, inputs.properties, inputs.pool, inputs.referenced_paths, inputs.utids,
        inputs.perf_attributes != nullptr ? per_thread_perf_keys(*inputs.perf_attributes) : std::unordered_set<std::uint32_t>{},
        inputs.switch_tracking);
    auto& idle = machine->tracker.idle_thread();
    for (const kernel_range_t& range : ranges) {
        const analysis::db::executable_path_t* path = &analysis::db::write::executable_path_pool_t::kernel_record;
        std::uint64_t page_offset = range.start;
        // An unnamed range keeps its start as page offset, so address - start + offset gives the
        // address back; with a module's 0 it gives the distance from the module's start.
        if (!range.name.empty()) {
            // Interned, not referenced: only a resolved address marks a module as used.
            path = inputs.pool.intern(range.name, false);
            page_offset = 0;
            if (path == nullptr) {
                continue;
            }
        }
        machine->tracker.add_interned_mapping(idle, page_offset, range.start, range.length, *path);
    }
    machine->sink.create_up_front_counter_consumers();
    return machine;
}

}
