/*
 * Finds entries and their stored bytes directly in a zip archive held in memory, and checks that
 * its central directory and local headers agree. central_directory_entries locates the directory
 * from the archive's end and returns the position of each central record; stored_range takes such
 * a position with the entry's name and follows it to the local header and the data. Offsets count
 * from the start of the span. Reads go through bounded_bytes_t, so a position outside the archive
 * raises an inconsistency error instead of touching memory beyond it.
 */
#include "zip_central_directory.hpp"

#include "core/zip/zip_exception.hpp"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace corvane::zip::detail {
namespace {

// Signatures are written as the numbers a little-endian read gives: the bytes 50 4b 03 04 read as
// 0x04034b50.
constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t descriptor_signature = 0x08074b50;
// The fixed sizes are where the variable parts begin: the name follows 46 bytes into a central
// record and 30 bytes into a local header.
constexpr std::uint64_t central_fixed_size = 46;
constexpr std::uint64_t local_fixed_size = 30;
constexpr std::uint64_t end_fixed_size = 22;
// In a 32-bit field this value means that the real one is held in a zip64 structure.
constexpr std::uint32_t saturated32 = 0xffffffff;

[[noreturn]] void inconsistent(const std::string& path, const std::string& why)
{
    throw zip_exception_t(ZIP_ER_INCONS, path + " (" + why + ")");
}

/// Little-endian reads at absolute positions, each checked against the bytes first.
class bounded_bytes_t {
public:
    // The path is kept by reference and the bytes as a view, so both must outlive the reader.
    bounded_bytes_t(std::span<const std::byte> bytes, const std::string& path) : bytes_(bytes), path_(path) {}

    std::uint64_t size() const noexcept { return bytes_.size(); }

    bool fits(std::uint64_t pos, std::uint64_t width) const noexcept
    {
        // Written without pos + width, which could wrap for a huge position. With 100 bytes and
        // width 4, position 96 fits and 97 does not; the first test keeps the subtraction from
        // going below zero.
        return width <= bytes_.size() && pos <= bytes_.size() - width;
    }

    std::uint64_t read(std::uint64_t pos, unsigned width, const char* what) const
    {
        if (!fits(pos, width)) {
            inconsistent(path_, std::string(what) + " lies outside the archive");
        }
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            // The byte at the lowest position becomes the lowest eight bits; the widening before
            // the shift allows widths up to 8.
            value |= std::uint64_t(std::to_integer<std::uint8_t>(bytes_[pos + i])) << (8 * i);
        }
        return value;
    }

    std::string_view text(std::uint64_t pos, std::uint64_t length, const char* what) const
    {
        if (!fits(pos, length)) {
            inconsistent(path_, std::string(what) + " lies outside the archive");
        }
        // A view into the archive, not a copy.
        return {reinterpret_cast<const char*>(bytes_.data() + pos), static_cast<std::size_t>(length)};
    }

    std::span<const std::byte> bytes() const noexcept { return bytes_; }
    const std::string& path() const noexcept { return path_; }

private:
    std::span<const std::byte> bytes_;
    const std::string& path_;
};

struct directory_place_t {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

directory_place_t find_directory(const bounded_bytes_t& in)
{
    if (in.size() < end_fixed_size) {
        inconsistent(in.path(), "no end of central directory");
    }
    // The end record sits before a comment of at most 65535 bytes; the last one that fits wins.
    const std::uint64_t last = in.size() - end_fixed_size;
    // Clamped to 0 for archives too short to hold the longest comment.
    const std::uint64_t first = last > 65535 ? last - 65535 : 0;
    std::optional<std::uint64_t> end;
    // Visits `last` down to and including `first`. The test uses the value before the decrement,
    // so the loop also ends correctly when `first` is 0.
    for (std::uint64_t pos = last + 1; pos-- > first;) {
        // The signature alone could occur by chance inside a comment, so the comment length must
        // fit too: in an archive of 1000 bytes, a record at 968 may claim at most 10 comment
        // bytes.
        if (in.read(pos, 4, "end record") == end_signature
            && in.read(pos + 20, 2, "end record") <= in.size() - end_fixed_size - pos) {
            end = pos;
            break;
        }
    }
    if (!end) {
        inconsistent(in.path(), "no end of central directory");
    }
    directory_place_t place {in.read(*end + 16, 4, "end record"), in.read(*end + 12, 4, "end record"),
                             in.read(*end + 10, 2, "end record")};
    // A full classic field is only a hint, as 0xffff can be a real entry count. The zip64 record
    // is used only if its 20-byte locator stands right before the end record; otherwise the
    // classic values are kept.
    if ((place.offset == saturated32 || place.size == saturated32 || place.entries == 0xffff) && *end >= 20
        && in.read(*end - 20, 4, "zip64 locator") == zip64_locator_signature) {
        // The position of the zip64 end record is stored 8 bytes into the locator, which is 12
        // bytes before the end record.
        const std::uint64_t record = in.read(*end - 12, 8, "zip64 locator");
        if (in.read(record, 4, "zip64 end record") != zip64_end_signature) {
            inconsistent(in.path(), "no zip64 end of central directory");
        }
        // All three values are taken from the zip64 record, including those whose classic field
        // was not full.
        place.entries = in.read(record + 32, 8, "zip64 end record");
        place.size = in.read(record + 40, 8, "zip64 end record");
        place.offset = in.read(record + 48, 8, "zip64 end record");
    }
    // Later sums of offset and size rely on this check to stay within the archive and not wrap.
    if (!in.fits(place.offset, place.size)) {
        inconsistent(in.path(), "central directory lies outside the archive");
    }
    return place;
}

// What stored_range needs from a central record, with zip64 values already put in place. The name
// is a view into the archive; `zip64` tells only that the extra field was present.
struct central_record_t {
    std::uint64_t flags = 0;
    std::uint64_t method = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_offset = 0;
    std::string_view name;
    bool zip64 = false;
};

central_record_t read_central_record(const bounded_bytes_t& in, std::uint64_t pos)
{
    if (in.read(pos, 4, "central record") != central_signature) {
        inconsistent(in.path(), "bad central record signature");
    }
    central_record_t record;
    record.flags = in.read(pos + 8, 2, "central record");
    record.method = in.read(pos + 10, 2, "central record");
    record.compressed_size = in.read(pos + 20, 4, "central record");
    record.uncompressed_size = in.read(pos + 24, 4, "central record");
    const std::uint64_t name_length = in.read(pos + 28, 2, "central record");
    const std::uint64_t extra_length = in.read(pos + 30, 2, "central record");
    record.local_offset = in.read(pos + 42, 4, "central record");
    record.name = in.text(pos + central_fixed_size, name_length, "entry name");
    const std::uint64_t extra = pos + central_fixed_size + name_length;
    (void)in.text(extra, extra_length, "extra field");

    // The zip64 field holds, in order, each of the three values whose classic field is saturated.
    for (std::uint64_t field = extra; field + 4 <= extra + extra_length;) {
        const std::uint64_t id = in.read(field, 2, "extra field");
        const std::uint64_t length = in.read(field + 2, 2, "extra field");
        // The loop condition guarantees the four header bytes, so the subtraction cannot wrap. In
        // an extra area of 32 bytes, the first field may be at most 28 long.
        if (length > extra + extra_length - field - 4) {
            inconsistent(in.path(), "extra field longer than its record");
        }
        if (id == 0x0001) {
            record.zip64 = true;
            std::uint64_t at = field + 4;
            const std::uint64_t field_end = at + length;
            for (std::uint64_t* value : {&record.uncompressed_size, &record.compressed_size, &record.local_offset}) {
                // A value that is not full has no slot in the field. If only the local offset is
                // full, it is read from the first eight bytes.
                if (*value == saturated32) {
                    if (at + 8 > field_end) {
                        inconsistent(in.path(), "zip64 field too short");
                    }
                    *value = in.read(at, 8, "zip64 field");
                    at += 8;
                }
            }
        }
        // Steps over fields with other ids as well.
        field += 4 + length;
    }
    return record;
}

}

// Returns positions in directory order. It walks by the lengths in each record and does not look
// at signatures; read_central_record checks that when a position is used.
std::vector<std::uint64_t> central_directory_entries(std::span<const std::byte> archive, const std::string& path)
{
    const bounded_bytes_t in(archive, path);
    const directory_place_t place = find_directory(in);
    std::vector<std::uint64_t> entries;
    // Every record takes at least its fixed part: reserve no more than the directory can hold.
    entries.reserve(static_cast<std::size_t>(std::min(place.entries, place.size / central_fixed_size)));
    std::uint64_t pos = place.offset;
    const std::uint64_t end = place.offset + place.size;
    for (std::uint64_t i = 0; i < place.entries; ++i) {
        // The lengths of the previous record may have carried `pos` past the end, so that is
        // tested before the subtraction.
        if (pos > end || end - pos < central_fixed_size) {
            inconsistent(path, "central directory shorter than its entry count");
        }
        const std::uint64_t name_length = in.read(pos + 28, 2, "central record");
        const std::uint64_t extra_length = in.read(pos + 30, 2, "central record");
        const std::uint64_t comment_length = in.read(pos + 32, 2, "central record");
        entries.push_back(pos);
        pos += central_fixed_size + name_length + extra_length + comment_length;
    }
    return entries;
}

// Gives the offset of the entry's data and the bytes from there to the end of its data descriptor,
// if it has one. The data is still in its stored form, compressed or not.
zip_stored_range_t stored_range(std::span<const std::byte> archive, std::uint64_t entry_offset,
                                std::string_view raw_name, const std::string& path)
{
    const bounded_bytes_t in(archive, path);
    const central_record_t central = read_central_record(in, entry_offset);
    // Ties the position to the entry the caller means; a position of another record is refused
    // here.
    if (central.name != raw_name) {
        inconsistent(path, "central record does not name the entry");
    }
    const std::uint64_t local = central.local_offset;
    if (in.read(local, 4, "local header") != local_signature) {
        inconsistent(path, "bad local header signature");
    }
    const std::uint64_t local_flags = in.read(local + 6, 2, "local header");
    const std::uint64_t local_method = in.read(local + 8, 2, "local header");
    const std::uint64_t local_compressed = in.read(local + 18, 4, "local header");
    const std::uint64_t name_length = in.read(local + 26, 2, "local header");
    const std::uint64_t extra_length = in.read(local + 28, 2, "local header");
    if (in.text(local + local_fixed_size, name_length, "local name") != central.name) {
        inconsistent(path, "local header names another entry");
    }
    const bool descriptor = (central.flags & 0x8) != 0;
    // The XOR leaves bit 3 set when only one of the two headers announces a data descriptor. Other
    // flag bits are not compared.
    if (local_method != central.method || ((local_flags ^ central.flags) & 0x8) != 0) {
        inconsistent(path, "local header and central record disagree");
    }
    // Without a descriptor the local header carries the size too; it must be the same one.
    if (!descriptor && local_compressed != saturated32 && local_compressed != central.compressed_size) {
        inconsistent(path, "local header and central record disagree on the size");
    }

    // Uses the lengths in the local header, because its extra field may differ in size from the
    // central one. A header at 0 with a 5-byte name and no extra field puts the data at 35.
    const std::uint64_t offset = local + local_fixed_size + name_length + extra_length;
    // This also ensures that adding the compressed size below cannot wrap.
    if (offset > in.size() || central.compressed_size > in.size() - offset) {
        inconsistent(path, "entry data lies outside the archive");
    }
    std::uint64_t end = offset + central.compressed_size;
    if (descriptor) {
        // The signature before a descriptor is optional in the format, so it is skipped only if
        // present.
        if (in.fits(end, 4) && in.read(end, 4, "data descriptor") == descriptor_signature) {
            end += 4;
        }
        // A zip64 entry's descriptor carries 8-byte sizes, as does any entry too large for 4.
        const bool wide = central.zip64 || central.compressed_size > 0xfffffffe || central.uncompressed_size > 0xfffffffe;
        // A 4-byte checksum and two sizes: 4 + 2 * 8 = 20 in the wide form, 4 + 2 * 4 = 12
        // otherwise.
        const std::uint64_t rest = wide ? 20 : 12;
        if (!in.fits(end, rest)) {
            inconsistent(path, "data descriptor lies outside the archive");
        }
        end += rest;
    }
    return {offset, archive.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset))};
}

}
