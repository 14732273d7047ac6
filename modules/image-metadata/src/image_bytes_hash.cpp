/*
 * Hashes a whole byte span in one XXH64 call.
 */
#include "image_metadata/image_bytes_hash.hpp"

#include <xxhash.h>

namespace corvane::analysis::images {

std::uint64_t image_bytes_hash(std::span<const std::byte> bytes) noexcept
{
    // XXH64 gives a nonzero hash for empty input, so the 0 needs its own branch.
    if (bytes.empty()) {
        return 0;
    }
    return XXH64(bytes.data(), bytes.size(), xxh64_seed);
}

}
