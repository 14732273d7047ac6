#pragma once

#include <cstdint>

namespace corvane::analysis::profile {

/// A function of a report, the same number in every table of that report; allocated densely
/// from 1 as samples are mapped.
enum class global_symbol_uid_t : std::uint64_t {
    unknown = 0,
};

}
