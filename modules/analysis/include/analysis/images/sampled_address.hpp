#pragma once

#include "analysis/db/executable_path.hpp"

#include <cstdint>

namespace corvane::analysis::images {

/// One sampled address as the capture database gives it.
struct sampled_address_t {
    /// The offset in the mapped file for an address in a file-backed mapping, else the address.
    std::uint64_t relative_offset_or_address = 0;
    /// The mapping's file; null when the capture knew no mapping.
    const db::executable_path_t* executable_path = nullptr;
};

}
