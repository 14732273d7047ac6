#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvane::elfdwarf {

/// Where the bytes of one image come from.
struct image_t {
    /// The whole ELF image; valid while the image is processed.
    std::span<const std::byte> data;
    /// The file that holds the image: the image file itself, or the archive for a member.
    std::string path;
    /// The archive member name; empty for a plain image file.
    std::string entry;
    /// Where the member's bytes begin inside the archive when used in place; 0 otherwise.
    std::uint64_t offset = 0;
};

/// The image's name in messages: its path joined with its archive member name as file-system
/// paths (the path alone for a plain file).
std::string image_name_for_log(const image_t& image);

}
