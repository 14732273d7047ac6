#pragma once

#include "jitdump/jitted_code_record.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

namespace corvane::jitdump {

class jitted_code_index_t;

/// The jitted code of a capture: per process, per record timestamp (newest first), per start
/// address (highest first). Records are only ever added.
struct jitted_code_map_t {
    using address_map_t = std::map<std::uint64_t, jitted_code_record_t, std::greater<>>;
    using time_map_t = std::map<std::uint64_t, address_map_t, std::greater<>>;

    std::unordered_map<std::int32_t, time_map_t> processes;

    jitted_code_map_t() = default;
    // A copy holds new records, so it must not share an index that points at the old ones.
    jitted_code_map_t(const jitted_code_map_t& other) : processes(other.processes) {}
    jitted_code_map_t& operator=(const jitted_code_map_t& other)
    {
        processes = other.processes;
        index_.reset();
        return *this;
    }
    jitted_code_map_t(jitted_code_map_t&&) noexcept = default;
    jitted_code_map_t& operator=(jitted_code_map_t&&) noexcept = default;

    bool empty() const noexcept { return processes.empty(); }

    /// Puts a loaded record into the bucket of its timestamp unless that bucket already holds
    /// code at its address; returns whether it was added.
    bool insert_load(std::int32_t pid, jitted_code_record_t record);

    /// Puts a moved record into the bucket of its timestamp, replacing code at its address.
    void store_move(std::int32_t pid, jitted_code_record_t record);

    /// The newest record placed at or before time whose code covers the address; within one
    /// timestamp only the record starting highest at or below the address is considered.
    const jitted_code_record_t* find(std::int32_t pid, std::uint64_t time, std::uint64_t address) const;

    /// Builds the index that serves find in logarithmic time; call it once the map is complete.
    /// Any later insertion drops the index and find walks the buckets again.
    void build_lookup_index();

private:
    const jitted_code_record_t* walk_find(std::int32_t pid, std::uint64_t time,
                                          std::uint64_t address) const;

    std::shared_ptr<const jitted_code_index_t> index_;
};

}
