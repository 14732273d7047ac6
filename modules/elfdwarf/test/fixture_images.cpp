/*
 * Locates and reads the fixture files and decodes just enough of a little-endian ELF file to find
 * its sections. section_headers takes every field through read_le, whose std::out_of_range on a
 * short file it turns into an empty list. fixture_dir and read_bytes throw std::runtime_error
 * instead, so a missing environment variable or file stops the test that needs it.
 */
#include "fixture_images.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace corvane::elfdwarf::test {

boost::filesystem::path fixture_dir()
{
    const char* dir = std::getenv("TRELVIS_FIXTURE_DIR");
    if (dir == nullptr) {
        throw std::runtime_error("TRELVIS_FIXTURE_DIR is not set: run the test through CTest");
    }
    return dir;
}

std::vector<std::byte> read_bytes(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    const std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        bytes[i] = static_cast<std::byte>(chars[i]);
    }
    return bytes;
}

namespace {

std::uint64_t read_le(const std::vector<std::byte>& bytes, std::uint64_t offset, unsigned width)
{
    // The width is compared with what is left after the offset, not added to it, so an offset
    // close to 2^64 cannot wrap around and pass.
    if (offset > bytes.size() || width > bytes.size() - offset) {
        throw std::out_of_range("ELF field outside the file");
    }
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
    }
    return value;
}

}

std::vector<section_header_t> section_headers(const std::vector<std::byte>& image)
{
    std::vector<section_header_t> headers;
    try {
        // Byte 4 is the ELF class, 2 for 64-bit. It decides both the width of the offset and size
        // fields and the place of every field read below.
        const bool is64 = read_le(image, 4, 1) == 2;
        const unsigned word = is64 ? 8 : 4;
        const std::uint64_t shoff = read_le(image, is64 ? 0x28 : 0x20, word);
        const std::uint64_t shentsize = read_le(image, is64 ? 0x3A : 0x2E, 2);
        const std::uint64_t shnum = read_le(image, is64 ? 0x3C : 0x30, 2);
        const std::uint64_t shstrndx = read_le(image, is64 ? 0x3E : 0x32, 2);
        for (std::uint64_t i = 0; i < shnum; ++i) {
            section_header_t header;
            header.header_offset = shoff + i * shentsize;
            header.field_width = word;
            header.offset_field = header.header_offset + (is64 ? 0x18 : 0x10);
            header.size_field = header.header_offset + (is64 ? 0x20 : 0x14);
            header.type = static_cast<std::uint32_t>(read_le(image, header.header_offset + 4, 4));
            header.offset = read_le(image, header.offset_field, word);
            header.size = read_le(image, header.size_field, word);
            headers.push_back(header);
        }
        // Names come in a second pass because the string table is itself one of the sections. An
        // index outside the list leaves all names empty but keeps the headers.
        if (shstrndx < headers.size()) {
            const std::uint64_t strings = headers[shstrndx].offset;
            for (section_header_t& header : headers) {
                std::uint64_t at = strings + read_le(image, header.header_offset, 4);
                // A name without a closing zero byte ends at the end of the file.
                while (at < image.size() && image[at] != std::byte {0}) {
                    header.name.push_back(static_cast<char>(image[at++]));
                }
            }
        }
    }
    catch (const std::out_of_range&) {
        // One field outside the file drops the whole list, including the headers already read.
        return {};
    }
    return headers;
}

}
