/*
 * Serialises zip archives in memory from the entries queued with add(). For each entry, build()
 * appends the local header, data and optional descriptor to the output while collecting the
 * matching central directory record in a second string; the directory and the end record follow
 * the last entry. Offsets are read from the output's size as it grows, so the order of the appends
 * decides their values.
 */
#include "test_support/archive/zip_archive_builder.hpp"

#include <zlib.h>

#include <stdexcept>
#include <utility>

namespace corvane::test {
namespace {

// Appends the low width bytes, least significant first: 0x0102 with width 2 becomes 02 01. Higher
// bits are dropped silently, so the value has to fit its field.
void put(std::string& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

std::uint32_t crc_of(const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}

std::string raw_deflate(const std::string& bytes)
{
    z_stream stream {};
    // Negative window bits select a raw deflate stream without zlib's header and checksum, the
    // form that zip entries hold.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives room for the whole result, which lets a single Z_FINISH call complete the
    // stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Runs before the status check so that the stream's memory is released on failure too.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

zip_archive_builder_t& zip_archive_builder_t::add(zip_entry_t entry)
{
    entries_.push_back(std::move(entry));
    return *this;
}

std::string zip_archive_builder_t::build()
{
    std::string out;
    std::string central;
    // Starts afresh, so a repeated build() does not pile up places from the earlier one.
    places_.clear();
    for (const zip_entry_t& e : entries_) {
        const std::string data = e.deflate ? raw_deflate(e.contents) : e.contents;
        // The checksum covers the uncompressed contents, even for a deflated entry.
        const std::uint32_t crc = crc_of(e.contents);
        const std::uint16_t flags = e.data_descriptor ? 0x8 : 0;
        const std::uint16_t method = e.deflate ? 8 : 0;
        const std::uint64_t local_offset = out.size();
        // With zip64 the 32-bit fields hold all ones, which sends a reader to the 64-bit sizes in
        // the extra field.
        const std::uint32_t size32 = e.zip64 ? 0xffffffff : static_cast<std::uint32_t>(data.size());
        const std::uint32_t usize32 = e.zip64 ? 0xffffffff : static_cast<std::uint32_t>(e.contents.size());

        std::string local_extra;
        if (e.zip64) {
            put(local_extra, 0x0001, 2);
            put(local_extra, 16, 2);
            put(local_extra, e.contents.size(), 8);
            put(local_extra, data.size(), 8);
        }
        // Padding goes into the local header only and moves the data further along. A request for
        // 10 bytes gives a 4-byte head and 6 zeros; a request for 2 still gives 4.
        if (e.local_padding > 0) {
            // An unknown extra field of the requested total size (at least its 4-byte head).
            const std::size_t length = e.local_padding < 4 ? 0 : e.local_padding - 4;
            put(local_extra, 0xcafe, 2);
            put(local_extra, length, 2);
            local_extra.append(length, '\0');
        }
        const std::string local_name = e.local_name.value_or(e.name);
        put(out, 0x04034b50, 4);
        put(out, e.zip64 ? 45 : 20, 2);
        put(out, flags, 2);
        put(out, method, 2);
        put(out, 0, 4); // time and date
        put(out, e.data_descriptor ? 0 : crc, 4);
        // An explicit local_compressed_size affects this field alone; the central directory keeps
        // its own value.
        put(out, e.local_compressed_size.value_or(e.data_descriptor ? 0 : size32), 4);
        put(out, e.data_descriptor ? 0 : usize32, 4);
        put(out, local_name.size(), 2);
        put(out, local_extra.size(), 2);
        out += local_name;
        out += local_extra;
        const std::uint64_t data_offset = out.size();
        out += data;
        // The descriptor puts the compressed size first, the reverse of the zip64 extra field.
        if (e.data_descriptor) {
            if (e.descriptor_signature) {
                put(out, 0x08074b50, 4);
            }
            put(out, crc, 4);
            put(out, data.size(), e.zip64 ? 8 : 4);
            put(out, e.contents.size(), e.zip64 ? 8 : 4);
        }
        // The second offset is taken after any descriptor, so it marks where the next local header
        // or the central directory starts.
        places_.push_back({data_offset, out.size()});

        std::string central_extra;
        if (e.zip64) {
            put(central_extra, 0x0001, 2);
            put(central_extra, 16, 2);
            put(central_extra, e.contents.size(), 8);
            put(central_extra, data.size(), 8);
        }
        put(central, 0x02014b50, 4);
        put(central, (3 << 8) | 45, 2);
        put(central, e.zip64 ? 45 : 20, 2);
        put(central, flags, 2);
        put(central, method, 2);
        put(central, 0, 4);
        put(central, crc, 4);
        put(central, size32, 4);
        put(central, usize32, 4);
        put(central, e.name.size(), 2);
        put(central, central_extra.size(), 2);
        put(central, 0, 2); // comment
        put(central, 0, 2); // disk
        put(central, 0, 2); // internal attributes
        // A trailing slash marks a folder. The empty check comes first because back() on an empty
        // string is undefined.
        put(central, !e.name.empty() && e.name.back() == '/' ? 0x10 : 0, 4);
        put(central, local_offset, 4);
        central += e.name;
        central += central_extra;
    }
    // Must be read before the directory is appended, as the end record points to its first byte.
    // That record has 16-bit counts and a 32-bit offset, even with zip64 entries.
    const std::uint64_t central_offset = out.size();
    out += central;
    put(out, 0x06054b50, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    put(out, entries_.size(), 2);
    put(out, entries_.size(), 2);
    put(out, central.size(), 4);
    put(out, central_offset, 4);
    put(out, 0, 2);
    return out;
}

}
