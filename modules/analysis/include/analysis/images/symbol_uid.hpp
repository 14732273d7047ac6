#pragma once

#include <cstdint>

namespace corvane::analysis::images {

/// The 1-based position of a symbol record in functions.bin, before any sorting.
enum class symbol_uid_t : std::uint64_t {
    unknown_symbol = 0,
};

}
