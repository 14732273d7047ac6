#pragma once

#include "jitdump/jitted_code_record.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>

namespace corvane::jitdump {

/// The jitted code of a capture: per process, per record timestamp (newest first), per start
/// address (highest first). Records are only ever added.
struct jitted_code_map_t {
    using address_map_t = std::map<std::uint64_t, jitted_code_record_t, std::greater<>>;
    using time_map_t = std::map<std::uint64_t, address_map_t, std::greater<>>;

    std::unordered_map<std::int32_t, time_map_t> processes;

    bool empty() const noexcept { return processes.empty(); }
};

}
