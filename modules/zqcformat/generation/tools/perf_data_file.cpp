/*
 * Loads a whole perf.data file into memory and splits it into attributes, kernel records and the
 * recording's command line. Offsets and lengths found in the file go through file_view_t, which
 * throws by way of fail() before a read could leave the buffer. The reader takes the header first,
 * then the attributes and the data section, and last the feature table, whose place follows from
 * the end of the data section. The result holds copies, so it does not depend on the buffer after
 * the read.
 */
#include "perf_data_file.hpp"

#include <boost/filesystem/fstream.hpp>

#include <iterator>
#include <stdexcept>
#include <string_view>

namespace corvane::tools {

namespace {

constexpr std::uint64_t perf_file_magic = 0x32454c4946524550ULL; // "PERFILE2"
constexpr std::size_t header_size = 104;
constexpr std::uint32_t first_tool_record_type = 64;
constexpr std::uint32_t compressed_record_type = 81;
constexpr std::uint32_t compressed2_record_type = 83;
constexpr unsigned cmdline_feature = 11;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("Not a readable perf.data file: " + what);
}

/// Bounds-checked little-endian reads over the whole file.
class file_view_t {
public:
    explicit file_view_t(std::string_view bytes) : bytes_(bytes) {}

    std::uint64_t size() const noexcept { return bytes_.size(); }

    // The second test subtracts rather than adds because offset + length can wrap: in a 100-byte
    // file, offset 90 with length 2^64 - 5 would add up to 85 and pass. The first test keeps that
    // subtraction from wrapping. The returned view points into the viewed bytes and must not
    // outlive them.
    std::string_view range(std::uint64_t offset, std::uint64_t length, const char* what) const
    {
        if (offset > bytes_.size() || length > bytes_.size() - offset) {
            fail(std::string(what) + " lies outside the file");
        }
        return bytes_.substr(offset, length);
    }

    std::uint64_t u64(std::uint64_t offset, const char* what) const { return little_endian(range(offset, 8, what)); }
    std::uint32_t u32(std::uint64_t offset, const char* what) const
    {
        return static_cast<std::uint32_t>(little_endian(range(offset, 4, what)));
    }
    std::uint16_t u16(std::uint64_t offset, const char* what) const
    {
        return static_cast<std::uint16_t>(little_endian(range(offset, 2, what)));
    }

    // Takes at most 8 bytes, since a ninth would shift by 64. Going through uint8_t keeps a byte
    // of 0x80 or above from being sign-extended over the higher ones. The bytes 34 12 give 0x1234.
    static std::uint64_t little_endian(std::string_view bytes)
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
        }
        return value;
    }

private:
    std::string_view bytes_;
};

struct section_t {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

section_t section_at(const file_view_t& view, std::uint64_t at, const char* what)
{
    return {view.u64(at, what), view.u64(at + 8, what)};
}

// Reads a 32-bit count, then for each argument a 32-bit length and that many bytes. The text stops
// at its first NUL, but the position moves by the full length, so padding is skipped. A count
// larger than the section holds ends in a throw from range(), not in an endless loop.
std::vector<std::string> read_cmdline(const file_view_t& view, section_t cmdline)
{
    std::vector<std::string> args;
    const std::string_view bytes = view.range(cmdline.offset, cmdline.size, "the command line");
    const file_view_t section(bytes);
    const std::uint32_t count = section.u32(0, "the command line");
    std::uint64_t at = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t length = section.u32(at, "a command-line argument");
        const std::string_view text = section.range(at + 4, length, "a command-line argument");
        args.emplace_back(text.substr(0, text.find('\0')));
        at += 4 + static_cast<std::uint64_t>(length);
    }
    return args;
}

}

std::uint64_t perf_file_attr_t::sample_type() const
{
    return file_view_t(bytes).u64(24, "sample_type");
}

std::uint64_t perf_file_attr_t::flag_bits() const
{
    return file_view_t(bytes).u64(40, "the attribute's flags");
}

perf_data_file_t read_perf_data_file(const boost::filesystem::path& file)
{
    boost::filesystem::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot open " + file.string());
    }
    // The views below point into this string, so it has to live until the function returns.
    const std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const file_view_t view(contents);

    if (view.size() < header_size || view.u64(0, "the header") != perf_file_magic) {
        fail("no perf.data header (files written to a pipe are not read)");
    }
    const std::uint64_t attr_size = view.u64(16, "the header");
    const section_t attrs = section_at(view, 24, "the header");
    const section_t data = section_at(view, 40, "the header");

    perf_data_file_t result;
    // Testing the entry size first also keeps a zero from reaching the modulo. The last 16 bytes
    // of an entry locate its ids; the attribute itself lies before them.
    if (attr_size <= 16 + 8 || attrs.size % attr_size != 0) {
        fail("attribute entries of an unexpected size");
    }
    const file_view_t attr_view(view.range(attrs.offset, attrs.size, "the attribute section"));
    for (std::uint64_t at = 0; at < attr_view.size(); at += attr_size) {
        const std::string_view entry = attr_view.range(at, attr_size, "an attribute");
        const std::uint32_t size = file_view_t(entry).u32(4, "an attribute");
        // At least 64 bytes are needed so that sample_type() at 24 and flag_bits() at 40 stay
        // inside the copy. With entries of 144 bytes, sizes from 64 to 128 are accepted.
        if (size < 64 || size > attr_size - 16) {
            fail("an attribute of size " + std::to_string(size));
        }
        perf_file_attr_t attr;
        attr.bytes = std::string(entry.substr(0, size));
        // The ids' offset counts from the start of the file, so the ids are read through `view`
        // and not `attr_view`.
        const section_t ids = section_at(attr_view, at + attr_size - 16, "an attribute's ids");
        const std::string_view id_bytes = view.range(ids.offset, ids.size, "an attribute's ids");
        for (std::uint64_t i = 0; i + 8 <= id_bytes.size(); i += 8) {
            attr.ids.push_back(file_view_t::little_endian(id_bytes.substr(i, 8)));
        }
        result.attrs.push_back(std::move(attr));
    }
    if (result.attrs.empty()) {
        fail("no attributes");
    }

    const std::string_view records = view.range(data.offset, data.size, "the data section");
    const file_view_t data_view(records);
    for (std::uint64_t at = 0; at < records.size();) {
        const std::uint32_t type = data_view.u32(at, "a record header");
        const std::uint16_t size = data_view.u16(at + 6, "a record header");
        if (size < 8) {
            fail("a record of size " + std::to_string(size) + " at data offset " + std::to_string(at));
        }
        const std::string_view record = data_view.range(at, size, "a record");
        at += size;
        // This test has to precede the next one: both types are above 64 and would otherwise just
        // be counted as dropped, losing the records packed inside them.
        if (type == compressed_record_type || type == compressed2_record_type) {
            throw std::runtime_error("Compressed perf.data records are not read; record without -z");
        }
        if (type >= first_tool_record_type) {
            ++result.dropped_records;
            continue;
        }
        if (size % 8 != 0) {
            fail("a kernel record whose size is not a multiple of 8");
        }
        perf_file_record_t converted;
        for (std::size_t i = 0; i < record.size(); i += 8) {
            converted.words.push_back(file_view_t::little_endian(record.substr(i, 8)));
        }
        result.records.push_back(std::move(converted));
    }

    // The feature sections follow the data section, one per set bit of the feature bitmap.
    std::uint64_t features_before = 0;
    bool has_cmdline = false;
    for (unsigned bit = 0; bit < 256; ++bit) {
        const bool set = ((view.u64(72 + 8 * (bit / 64), "the header") >> (bit % 64)) & 1) != 0;
        if (bit == cmdline_feature) {
            has_cmdline = set;
            break;
        }
        features_before += set ? 1 : 0;
    }
    if (has_cmdline) {
        // Each set bit owns a 16-byte offset and size pair, in bit order. With two bits set below
        // bit 11, the command line's pair starts 32 bytes after the data. The sum of offset and
        // size cannot wrap, because the range check on the data section has already passed.
        const std::uint64_t at = data.offset + data.size + 16 * features_before;
        result.cmdline = read_cmdline(view, section_at(view, at, "the feature sections"));
    }
    return result;
}

}
