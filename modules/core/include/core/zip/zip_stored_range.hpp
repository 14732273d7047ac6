#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::zip {

/// Where the bytes of a stored (uncompressed, unencrypted) entry lie in its archive: from the
/// first byte after the local header to the end of the entry's data, including a trailing data
/// descriptor.
struct zip_stored_range_t {
    std::uint64_t offset = 0;
    std::span<const std::byte> bytes;
};

}
