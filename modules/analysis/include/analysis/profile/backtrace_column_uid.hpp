#pragma once

#include <cstdint>

namespace corvane::analysis::profile {

/// A raw column of a backtrace report, dense from 0 in order of first use while samples are
/// mapped; all bits set names no column.
enum class backtrace_column_uid_t : std::uint64_t {
    invalid = ~std::uint64_t{0},
};

}
