#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::analysis::images {

/// The one seed of every XXH64 hash of image and jitted-code metadata.
inline constexpr std::uint64_t xxh64_seed = 0;

/// XXH64 of bytes with xxh64_seed; 0 for no bytes (an image without bytes has hash 0).
std::uint64_t image_bytes_hash(std::span<const std::byte> bytes) noexcept;

}
