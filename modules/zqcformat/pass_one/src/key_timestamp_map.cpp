/*
 * Keeps the latest timestamp per CPU, so that a caller without a time of its own gets the last one
 * stored for that CPU. Both update methods store through one path and otherwise fall back to the
 * lookup; a CPU with nothing stored yields a default tuple. Low CPU numbers live in a table
 * indexed by CPU, the others in a map, and reads and writes must split at the same limit.
 */
#include "zqcformat/pass_one/key_timestamp_map.hpp"

#include "data-source/perf/perf_event_attr.hpp"
#include "data-source/perf/types.hpp"

namespace corvane::zqcformat::state {

timestamp_tuple_t key_timestamp_map_t::update(std::uint32_t cpu, const ds::perf::perf_event_attr_t* attribute,
                                              std::uint64_t time)
{
    // A zero time returns the default tuple and leaves the stored one untouched.
    if (time == 0) {
        return {};
    }
    if (attribute != nullptr) {
        return store(cpu, *attribute, time);
    }
    return find(cpu);
}

timestamp_tuple_t key_timestamp_map_t::update_if_timed(std::uint32_t cpu, std::uint64_t time,
                                                       const ds::perf::perf_event_attr_t* attribute)
{
    // Without a sampled time the argument is ignored, even when it is zero.
    if (attribute != nullptr && attribute->has_sample(ds::perf::perf_sample_type_t::time)) {
        if (time == 0) {
            return {};
        }
        return store(cpu, *attribute, time);
    }
    return find(cpu);
}

timestamp_tuple_t key_timestamp_map_t::find(std::uint32_t cpu) const noexcept
{
    if (cpu < dense_cpu_limit) {
        return cpu < dense_.size() ? dense_[cpu] : timestamp_tuple_t{};
    }
    const auto found = sparse_.find(cpu);
    return found == sparse_.end() ? timestamp_tuple_t{} : found->second;
}

timestamp_tuple_t key_timestamp_map_t::store(std::uint32_t cpu, const ds::perf::perf_event_attr_t& attribute,
                                             std::uint64_t time)
{
    const timestamp_tuple_t tuple{
        attribute.uses_clockid() ? clock_source_t::perf_clockid : clock_source_t::perf_clock, time};
    if (cpu < dense_.size()) [[likely]] {
        dense_[cpu] = tuple;
    }
    else {
        store_beyond_table(cpu, tuple);
    }
    return tuple;
}

void key_timestamp_map_t::store_beyond_table(std::uint32_t cpu, const timestamp_tuple_t& tuple)
{
    if (cpu < dense_cpu_limit) {
        // Reached only when cpu is past the end, so this always grows: from empty, cpu 5 makes six
        // entries, and 0 to 4 read as never stored.
        dense_.resize(cpu + 1);
        dense_[cpu] = tuple;
    }
    else {
        sparse_[cpu] = tuple;
    }
}

}
