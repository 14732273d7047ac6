#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

/// MurmurHash64A of the bytes, written out so that a value derived from it (such as a marker's
/// colour) is the same whatever standard library the program is built with.
std::uint64_t murmur_hash64a(std::string_view bytes, std::uint64_t seed) noexcept;

}
