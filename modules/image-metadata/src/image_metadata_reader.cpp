#include "image_metadata/image_metadata_reader.hpp"

#include "metadata_cursor.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/span_utils.hpp"

#include <algorithm>
#include <utility>

namespace corvane::analysis::images {

image_metadata_reader_t::image_metadata_reader_t(std::span<const std::byte> bytes) : rest_(bytes)
{
    metadata_cursor_t in(rest_);
    if (in.read_int() != 2) {
        throw codec_exception_t(codec_error_t::invalid_version_number, "image_metadata_reader_t cannot open this file");
    }
    header_.architecture = static_cast<image_architecture_t>(in.read_int<std::int32_t>());
    header_.image_hash = in.read_int<std::uint64_t>();
    header_.debug_hash = in.read_int<std::uint64_t>();
    header_.target_triple = in.read_string();
    header_.target_features = in.read_string();
    header_.member_offset = in.read_int<std::uint64_t>();
    header_.image_size = in.read_int<std::uint64_t>();
    header_.kernel = in.read_byte() != 0;
    header_.read_debug_info = in.read_byte() != 0;
}

image_metadata_reader_t::image_metadata_reader_t(std::span<const std::byte> groups, const image_metadata_header_t& header)
    : rest_(groups)
    , header_(header)
{
}

namespace {

/// Reads one frame location into location. Filled in place: a location returned by value and
/// copied into a run is stored and read back in overlapping pieces, which stalls the loop over
/// runs. Inlined, so that the cursor's place stays in a register across the run's fields.
[[gnu::always_inline]] inline void read_frame_location(metadata_cursor_t& in, frame_location_t& location)
{
    location = frame_location_t{};
    const auto type = in.read_byte();
    switch (type) {
        case 0:
        case 1:
            break;
        case 2:
        case 3:
            location.offset = in.read_int();
            break;
        case 4:
            location.reg = in.read_int<std::uint32_t>();
            location.offset = in.read_int();
            break;
        default:
            CORVANE_FAIL("Unexpected frame_location_t::type_t");
    }
    location.type = static_cast<frame_location_t::type_t>(type);
}

/// Reads the runs of one region of region_size bytes, handing them to contents with give_runs.
/// Without, the runs are read and checked alike but kept nowhere, so that their fields need not
/// be stored.
template <bool give_runs>
inline void read_region_runs(metadata_cursor_t& in,
                             image_metadata_contents_t& contents,
                             std::span<const std::byte> region_bytes,
                             symbol_pos_t region_size)
{
    // Refilled for every run rather than made anew: clearing a fresh run costs more than
    // decoding it.
    opcode_run_t detailed;
    detailed.plain = false;
    opcode_run_t plain;
    symbol_pos_t pos = 0;
    while (pos < region_size) {
        const opcode_run_t* current = &plain;
        const auto index = in.read_byte();
        if (index == 0) {
            detailed.size = in.read_int<std::uint64_t>();
            detailed.source_file_uid = in.read_int<std::uint64_t>();
            detailed.line_no = in.read_int<std::uint32_t>();
            detailed.inlined_subroutine_uid = static_cast<inlined_subroutine_uid_t>(in.read_int<std::uint64_t>());
            read_frame_location(in, detailed.cfa);
            read_frame_location(in, detailed.frame_pointer);
            read_frame_location(in, detailed.link_register);
            current = &detailed;
        }
        else if (index == 1) {
            plain.size = in.read_int<std::uint64_t>();
        }
        else {
            CORVANE_FAIL("Invalid index for tag list");
        }
        const opcode_run_t& run = *current;
        if constexpr (give_runs) {
            const auto run_bytes =
                span_utils::subspan(region_bytes, static_cast<std::size_t>(pos), static_cast<std::size_t>(run.size));
            contents.add_opcode_run(pos, run, run_bytes);
        }
        if (run.size > region_size - pos) {
            CORVANE_FAIL("cumulative_opcode_end_pos_in_region <= region.size");
        }
        pos += run.size;
    }
}

}

bool image_metadata_reader_t::may_start_group(std::span<const std::byte> bytes) noexcept
{
    constexpr std::uint64_t any = ~std::uint64_t{0};
    constexpr std::uint64_t longest_name = 64 * 1024;
    constexpr std::uint64_t most_aliases = 256;
    const std::byte* at = bytes.data();
    std::size_t left = bytes.size();
    std::uint64_t value = 0;
    // Reads a field no larger than limit; a field near the end is taken as none.
    const auto field = [&](std::uint64_t limit) {
        const std::size_t used = left < codec::max_packed_int_size ? 0 : codec::unpack_int_from_ten(at, value);
        at += used;
        left -= used;
        return used != 0 && value <= limit;
    };
    const auto skip = [&](std::uint64_t n) {
        if (n > left) {
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
        return true;
    };
    const auto name = [&] { return field(longest_name) && skip(value); };
    // File offset, address, size, stack frame size, name, unmangled name, the aliases' names.
    if (!(field(any) && field(any) && field(left) && value != 0 && field(any) && name() && name() &&
          field(most_aliases))) {
        return false;
    }
    for (std::uint64_t alias = value; alias != 0; --alias) {
        if (!name() || !name()) {
            return false;
        }
    }
    return true;
}

frame_location_t image_metadata_reader_t::decode_frame_location()
{
    metadata_cursor_t in(rest_);
    frame_location_t location;
    read_frame_location(in, location);
    return location;
}

bool image_metadata_reader_t::read_image_metadata(image_metadata_contents_t& contents)
{
    if (rest_.empty()) {
        return false;
    }
    metadata_cursor_t in(rest_);
    image_symbol_t symbol;
    symbol.file_offset = in.read_int<std::uint64_t>();
    symbol.address = in.read_int<std::uint64_t>();
    symbol.size = in.read_int<std::uint64_t>();
    symbol.stack_frame_size = in.read_int<std::uint64_t>();
    if (contents.takes_names()) {
        symbol.names.name = in.read_string();
        symbol.names.unmangled_name = in.read_string();
        const auto alias_count = in.read_int<std::uint64_t>();
        // Every alias takes at least two bytes; reserve no more than the rest of the file can hold.
        symbol.aliases.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(alias_count, in.remaining() / 2)));
        for (std::uint64_t i = 0; i < alias_count; ++i) {
            symbol_names_t alias;
            alias.name = in.read_string();
            alias.unmangled_name = in.read_string();
            symbol.aliases.push_back(std::move(alias));
        }
    }
    else {
        in.skip_string();
        in.skip_string();
        // Every alias takes at least two bytes, so a huge count fails at the end of the file.
        for (std::uint64_t i = in.read_int<std::uint64_t>(); i != 0; --i) {
            in.skip_string();
            in.skip_string();
        }
    }
    if (in.read_byte() != 0) {
        source_line_mapping_t mapping;
        mapping.source_file_uid = in.read_int<std::uint64_t>();
        mapping.line_no = in.read_int<std::uint32_t>();
        symbol.source_line_mapping = mapping;
    }

    const symbol_pos_t symbol_size = symbol.size;
    const auto code = in.take(symbol_size);
    if (code.size() != symbol_size) {
        CORVANE_FAIL("opcode_span_size == opcode_span.size()");
    }
    contents.add_symbol(std::move(symbol), code);

    symbol_pos_t cumulative_region_end_pos_in_symbol = 0;
    while (cumulative_region_end_pos_in_symbol < symbol_size) {
        const auto region_size = in.read_int<std::uint64_t>();
        const auto family = static_cast<instruction_family_t>(in.read_byte());
        contents.add_region_mapping(region_size, family);
        const bool give_runs = contents.takes_runs(family);
        const auto region_bytes =
            span_utils::subspan(code, static_cast<std::size_t>(cumulative_region_end_pos_in_symbol),
                                static_cast<std::size_t>(region_size));
        // Compared with what is left of the symbol, so that a huge size cannot wrap around.
        if (region_size > symbol_size - cumulative_region_end_pos_in_symbol) {
            CORVANE_FAIL("cumulative_region_end_pos_in_symbol <= symbol_size");
        }
        cumulative_region_end_pos_in_symbol += region_size;

        if (give_runs) {
            read_region_runs<true>(in, contents, region_bytes, region_size);
        }
        else {
            read_region_runs<false>(in, contents, region_bytes, region_size);
        }
    }
    return true;
}

std::size_t image_metadata_reader_t::decodable_group_size(std::span<const std::byte> bytes) noexcept
{
    hint_cursor_t in(bytes);
    std::uint8_t b = 0;
    // File offset, address, size, stack frame size, name, unmangled name, the aliases' names.
    if (!(in.field() && in.field() && in.field())) {
        return 0;
    }
    const std::uint64_t symbol_size = in.value;
    if (!(in.field() && in.name() && in.name() && in.field())) {
        return 0;
    }
    for (std::uint64_t alias = in.value; alias != 0; --alias) {
        if (!in.name() || !in.name()) {
            return 0;
        }
    }
    // The line mapping, then the code.
    if (!in.byte(b) || (b != 0 && !(in.field() && in.field())) || !in.skip(symbol_size)) {
        return 0;
    }
    for (std::uint64_t pos = 0; pos < symbol_size;) {
        if (!in.field()) {
            return 0;
        }
        const std::uint64_t region_size = in.value;
        if (!in.byte(b) || b > static_cast<std::uint8_t>(instruction_family_t::t32) || region_size > symbol_size - pos) {
            return 0;
        }
        const auto family = static_cast<instruction_family_t>(b);
        const bool whole_words = family == instruction_family_t::a32 || family == instruction_family_t::a64;
        pos += region_size;
        for (std::uint64_t run_pos = 0; run_pos < region_size;) {
            if (!in.byte(b) || b > 1 || !in.field()) {
                return 0;
            }
            const std::uint64_t run_size = in.value;
            if (b == 0) {
                if (!(in.field() && in.field() && in.field()) || (whole_words && run_size != 4)) {
                    return 0;
                }
                for (int location = 0; location < 3; ++location) {
                    std::uint8_t type = 0;
                    if (!in.byte(type) || type > 4 || (type >= 2 && !in.field()) || (type == 4 && !in.field())) {
                        return 0;
                    }
                }
            }
            if (run_size > region_size - run_pos) {
                return 0;
            }
            run_pos += run_size;
        }
    }
    return static_cast<std::size_t>(in.at() - bytes.data());
}

}
