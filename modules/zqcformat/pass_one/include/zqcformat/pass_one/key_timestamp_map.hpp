#pragma once

#include "zqcformat/pass_one/timestamp_tuple.hpp"

#include <cstdint>
#include <map>
#include <vector>

namespace corvane::ds::perf {
struct perf_event_attr_t;
}

namespace corvane::zqcformat::state {

/// The last timestamp stored for each CPU key: records without a time of their own take the time
/// of the last timed record of the same CPU.
class key_timestamp_map_t {
public:
    /// A record with its own time field: with an attribute and a non-zero time, stores and returns
    /// the time under the attribute's clock; with an attribute and time 0, unset; without an
    /// attribute, the CPU's stored tuple for a non-zero time, else unset.
    timestamp_tuple_t update(std::uint32_t cpu, const ds::perf::perf_event_attr_t* attribute, std::uint64_t time);

    /// A record timed by its sample id: with an attribute that samples the time, stores and returns
    /// it (unset for time 0); otherwise the CPU's stored tuple, or unset.
    timestamp_tuple_t update_if_timed(std::uint32_t cpu, std::uint64_t time, const ds::perf::perf_event_attr_t* attribute);

    /// The tuple stored for cpu; unset when none.
    [[nodiscard]] timestamp_tuple_t find(std::uint32_t cpu) const noexcept;

private:
    timestamp_tuple_t store(std::uint32_t cpu, const ds::perf::perf_event_attr_t& attribute, std::uint64_t time);
    /// The first time of a CPU the table has no row for yet; kept apart so that a store into the
    /// table takes no frame.
    [[gnu::noinline]] void store_beyond_table(std::uint32_t cpu, const timestamp_tuple_t& tuple);

    // CPU numbers are small: most live in a table indexed by number, the rest in a map.
    static constexpr std::uint32_t dense_cpu_limit = 1024;
    std::vector<timestamp_tuple_t> dense_;
    std::map<std::uint32_t, timestamp_tuple_t> sparse_;
};

}
