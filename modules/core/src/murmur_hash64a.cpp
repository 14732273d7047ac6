/*
 * Computes the 64-bit MurmurHash64A of a byte string, with the same result on hosts of either byte
 * order.
 */
#include "core/murmur_hash64a.hpp"

#include <cstddef>

namespace corvane {
namespace {

constexpr std::uint64_t multiplier = 0xc6a4a7935bd1e995ull;
constexpr int shift = 47;

/// Up to eight bytes as one little-endian word, whatever the host's byte order.
std::uint64_t load_little_endian(const char* bytes, std::size_t count) noexcept
{
    std::uint64_t word = 0;
    // Goes from the last byte to the first, so that byte 0 ends up lowest: the bytes 01 02 give
    // 0x0201.
    for (std::size_t i = count; i-- > 0;) {
        word = (word << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return word;
}

}

std::uint64_t murmur_hash64a(std::string_view bytes, std::uint64_t seed) noexcept
{
    std::uint64_t hash = seed ^ (static_cast<std::uint64_t>(bytes.size()) * multiplier);
    // Rounds down to a multiple of eight: 13 bytes make one whole word and a rest of 5.
    const std::size_t whole = bytes.size() & ~std::size_t{7};
    for (std::size_t offset = 0; offset < whole; offset += 8) {
        std::uint64_t word = load_little_endian(bytes.data() + offset, 8);
        word *= multiplier;
        word ^= word >> shift;
        word *= multiplier;
        hash ^= word;
        hash *= multiplier;
    }
    // Without a rest the step must be skipped entirely, as the multiplication alone would change
    // the hash.
    if (const std::size_t rest = bytes.size() - whole; rest != 0) {
        hash ^= load_little_endian(bytes.data() + whole, rest);
        hash *= multiplier;
    }
    hash ^= hash >> shift;
    hash *= multiplier;
    hash ^= hash >> shift;
    return hash;
}

}
