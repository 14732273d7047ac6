#pragma once

#include "zqcformat/pass_one/timestamp_tuple.hpp"

#include <cstdint>
#include <map>
#include <vector>

namespace corvane::zqcformat::state {

/// Where one PERF_RECORD_AUX left its CPU's AUX data, and when.
struct aux_position_entry_t {
    timestamp_tuple_t timestamp;
    /// aux_offset + aux_size of the record.
    std::uint64_t aux_pos = 0;
    std::uint64_t flags = 0;

    friend bool operator==(const aux_position_entry_t&, const aux_position_entry_t&) = default;
};

/// The bytes one PERF_RECORD_AUX announced in its CPU's AUX data; pass two finds the SPE bytes
/// of each record through them.
struct aux_range_entry_t {
    std::uint64_t aux_offset = 0;
    std::uint64_t aux_size = 0;

    friend bool operator==(const aux_range_entry_t&, const aux_range_entry_t&) = default;
};

/// The AUX tables of pass one, per machine key and CPU key, in arrival order.
class perf_aux_tracker_t {
public:
    template <typename T>
    using per_cpu_t = std::map<std::uint64_t, std::map<std::uint32_t, std::vector<T>>>;

    /// One PERF_RECORD_AUX of a CPU. A record that ends further on than the CPU's last one must be
    /// later in time; one that ends at the same position must not be earlier and merges its flags
    /// into the last entry; one that ends before it is an assertion failure. Every accepted record
    /// adds its range.
    void add_aux_record(std::uint64_t vm_key, std::uint32_t cpu, const timestamp_tuple_t& timestamp,
                        std::uint64_t aux_offset, std::uint64_t aux_size, std::uint64_t flags);

    [[nodiscard]] const per_cpu_t<aux_position_entry_t>& positions() const noexcept { return positions_; }
    [[nodiscard]] const per_cpu_t<aux_range_entry_t>& ranges() const noexcept { return ranges_; }

private:
    per_cpu_t<aux_position_entry_t> positions_;
    per_cpu_t<aux_range_entry_t> ranges_;
};

}
