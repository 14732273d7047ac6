#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::elfdwarf::test {

/// The folder of the test images built by the fixture step (TRELVIS_FIXTURE_DIR).
boost::filesystem::path fixture_dir();

/// The bytes of a file.
std::vector<std::byte> read_bytes(const boost::filesystem::path& path);

/// One section header of a little-endian ELF image, as the damage tests need it.
struct section_header_t {
    std::string name;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    /// Where the header itself lies in the file, and where its offset and size fields are.
    std::uint64_t header_offset = 0;
    std::uint64_t offset_field = 0;
    std::uint64_t size_field = 0;
    unsigned field_width = 8;
};

/// The section headers of a little-endian ELF32 or ELF64 image (empty when unreadable).
std::vector<section_header_t> section_headers(const std::vector<std::byte>& image);

}
