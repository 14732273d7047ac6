#pragma once

#include <cstdint>
#include <string>

namespace corvane::analysis::db {

/// The content of state.xml: a database folder holding one that reads back is complete.
struct state_metadata_t {
    /// The target's name as captured.xml gives it.
    std::string name;
    /// The tool that wrote the database.
    std::string edition;
    /// Wall-clock time of writing, microseconds since the Unix epoch.
    std::int64_t created = 0;
    /// The capture's duration in nanoseconds.
    std::uint64_t stop_time = 0;
    bool application_mode = false;

    friend bool operator==(const state_metadata_t&, const state_metadata_t&) = default;
};

/// The only layout version of the database folder that this system reads.
inline constexpr std::uint32_t state_metadata_version = 20200921;

}
