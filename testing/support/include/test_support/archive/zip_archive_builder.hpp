#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

/// One entry of a hand-written zip archive, with the knobs that real and broken writers turn.
struct zip_entry_t {
    std::string name;
    std::string contents;
    bool deflate = false;
    /// Sizes and CRC follow the data (general-purpose bit 3) instead of sitting in the local header.
    bool data_descriptor = false;
    bool descriptor_signature = true;
    /// Sizes saturated in the classic fields and given in a zip64 extra field (8-byte sizes in
    /// the descriptor too).
    bool zip64 = false;
    /// Extra bytes in the local header, which move the data's start.
    std::size_t local_padding = 0;
    /// A local header that disagrees with the central record.
    std::optional<std::string> local_name;
    std::optional<std::uint32_t> local_compressed_size;

    static zip_entry_t make(std::string name, std::string contents)
    {
        zip_entry_t member;
        member.name = std::move(name);
        member.contents = std::move(contents);
        return member;
    }
    zip_entry_t& deflated() { deflate = true; return *this; }
    zip_entry_t& with_descriptor(bool signature = true)
    {
        data_descriptor = true;
        descriptor_signature = signature;
        return *this;
    }
    zip_entry_t& as_zip64() { zip64 = true; return *this; }
    zip_entry_t& padded(std::size_t bytes) { local_padding = bytes; return *this; }
    zip_entry_t& local_header_name(std::string name_in_local) { local_name = std::move(name_in_local); return *this; }
    zip_entry_t& local_header_size(std::uint32_t size) { local_compressed_size = size; return *this; }
};

/// Where build placed an entry's data: the first byte after its local header, and the end of
/// its data including a data descriptor.
struct zip_entry_place_t {
    std::uint64_t data_offset = 0;
    std::uint64_t data_end = 0;
};

/// Writes zip archives byte by byte, so that tests see both the archive and where each entry's
/// data was put, independently of any reader.
class zip_archive_builder_t {
public:
    zip_archive_builder_t& add(zip_entry_t entry);

    /// The archive's bytes; places() then tells where each entry went.
    std::string build();

    const std::vector<zip_entry_place_t>& places() const noexcept { return places_; }

private:
    std::vector<zip_entry_t> entries_;
    std::vector<zip_entry_place_t> places_;
};

/// Raw deflate of the bytes, as a zip entry stores them.
std::string raw_deflate(const std::string& bytes);

}
