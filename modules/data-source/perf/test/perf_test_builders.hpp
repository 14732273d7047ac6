#pragma once

#include "core/codec/byte_cursor.hpp"
#include "core/codec_error.hpp"
#include "core/packed_int.hpp"
#include "data-source/perf/codec/perf_record_cursor.hpp"
#include "data-source/perf/perf_attr_table.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// Small writers of the inputs the perf decoders read: raw attribute bytes, packed record words
/// and attribute tables.
namespace corvane::ds::perf::test {

using bytes_t = std::vector<std::byte>;

inline void append_packed(bytes_t& out, std::int64_t value)
{
    std::byte buffer[10];
    const std::size_t n = codec::pack_int(buffer, sizeof buffer, value);
    out.insert(out.end(), buffer, buffer + n);
}

inline void append_le(bytes_t& out, std::uint64_t value, unsigned width)
{
    for (unsigned k = 0; k < width; ++k) {
        out.push_back(static_cast<std::byte>((value >> (8 * k)) & 0xFF));
    }
}

/// A header word in the kernel's layout: type, misc, size.
inline std::uint64_t header_word(std::uint32_t type, std::uint64_t size, std::uint16_t misc = 0)
{
    return std::uint64_t{type} | (std::uint64_t{misc} << 32) | (size << 48);
}

/// A record of the given body words, every word packed; the size counts the header.
inline bytes_t packed_record(std::uint32_t type, const std::vector<std::uint64_t>& body, std::uint16_t misc = 0)
{
    bytes_t out;
    append_packed(out, static_cast<std::int64_t>(header_word(type, 8 * (body.size() + 1), misc)));
    for (const auto w : body) {
        append_packed(out, static_cast<std::int64_t>(w));
    }
    return out;
}

/// Words holding text as a char array: eight characters per word, NUL-terminated, zero padded.
inline std::vector<std::uint64_t> char_array_words(const std::string& text)
{
    std::vector<std::uint64_t> words((text.size() + 8) / 8, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        words[i / 8] |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * (i % 8));
    }
    return words;
}

/// Words of a {uint32 size; bytes} field.
inline std::vector<std::uint64_t> sized_bytes_words(const std::string& bytes)
{
    std::vector<std::uint64_t> words{bytes.size()};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t at = i + 4;
        if (at / 8 >= words.size()) {
            words.push_back(0);
        }
        words[at / 8] |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * (at % 8));
    }
    return words;
}

/// A cursor over a whole record: the header read, as the block walk leaves it.
struct record_reader_t {
    bytes_t bytes;
    codec::byte_cursor_t block;
    perf_record_header_t header;
    perf_record_cursor_t cursor;

    explicit record_reader_t(bytes_t b)
        : bytes(std::move(b)), block(bytes), header(read_perf_record_header(block)), cursor(block, header.words)
    {
    }
};

/// A table with one attribute per (key, sample_type, ids), registered without the pea checks.
struct table_entry_t {
    std::int32_t key;
    perf_event_attr_t attr;
    std::vector<std::uint64_t> ids;
};

inline perf_attr_table_t make_table(std::uint64_t common_sample_type,
                                    const std::vector<table_entry_t>& entries,
                                    std::optional<std::int32_t> default_key = std::nullopt)
{
    perf_attr_table_t table;
    table.common_sample_type = common_sample_type;
    table.default_key = default_key;
    for (const auto& e : entries) {
        table.attributes_by_key[e.key] = e.attr;
        for (const auto id : e.ids) {
            table.keys_by_id[id] = e.key;
        }
    }
    return table;
}

inline perf_event_attr_t attr_with(std::uint64_t sample_type, std::uint64_t read_format = 0, std::uint64_t regs = 0)
{
    perf_event_attr_t a;
    a.type = 1;
    a.size = 120;
    a.sample_type = sample_type;
    a.read_format = read_format;
    a.sample_regs_user = regs;
    return a;
}

/// The codec error code and message of running f, or nothing when it succeeds.
template <typename F>
std::optional<std::pair<int, std::string>> codec_failure(F&& f)
{
    try {
        f();
    }
    catch (const codec_exception_t& e) {
        return std::pair{e.code().value(), std::string(e.what())};
    }
    return std::nullopt;
}

}
