#pragma once

#include "analysis/images/image_instance_uid.hpp"
#include "analysis/images/symbol_uid.hpp"
#include "analysis/profile/backtrace_column_uid.hpp"
#include "analysis/profile/global_symbol_uid.hpp"
#include "image_metadata/inlined_subroutine_uid.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace corvane::analysis::report {

/// The kind of a metadata token of a report database: the kind of its record reference.
enum class metadata_token_t : std::uint8_t {
    unknown_image_symbol = 0,
    kernel_symbol = 1,
    image_symbol = 2,
    column = 3,
    metric_counter = 4,
    counter_column = 5,
};

/// A global symbol uid of a frame that lay in no known image.
struct unknown_image_symbol_token_t {
    profile::global_symbol_uid_t uid = profile::global_symbol_uid_t::unknown;

    friend bool operator==(const unknown_image_symbol_token_t&, const unknown_image_symbol_token_t&) = default;
};

/// A symbol of the capture's kernel symbol table; the module is empty for the kernel itself.
struct kernel_symbol_token_t {
    profile::global_symbol_uid_t uid = profile::global_symbol_uid_t::unknown;
    std::uint64_t vm = 0;
    std::string_view module;
    std::string_view name;

    friend bool operator==(const kernel_symbol_token_t&, const kernel_symbol_token_t&) = default;
};

/// A symbol of an image's metadata, with the image as the report was built against it.
struct image_symbol_token_t {
    profile::global_symbol_uid_t uid = profile::global_symbol_uid_t::unknown;
    /// The function an inlined subroutine was inlined into; unknown when not inlined.
    profile::global_symbol_uid_t inlined_into_uid = profile::global_symbol_uid_t::unknown;
    images::image_instance_uid_t image_uid = images::image_instance_uid_t::unknown;
    images::symbol_uid_t symbol_uid = images::symbol_uid_t::unknown_symbol;
    images::inlined_subroutine_uid_t inlined_uid = images::inlined_subroutine_uid_t::unknown_name;
    std::string_view image_name;
    std::string_view entry_name;
    std::uint64_t metadata_hash = 0;

    friend bool operator==(const image_symbol_token_t&, const image_symbol_token_t&) = default;
};

/// A raw column of the report.
struct column_token_t {
    profile::backtrace_column_uid_t uid = profile::backtrace_column_uid_t::invalid;
    std::string_view group;
    std::string_view title;

    friend bool operator==(const column_token_t&, const column_token_t&) = default;
};

/// A column holding a metric counter (key 0: the count of metric samples).
struct metric_counter_token_t {
    profile::backtrace_column_uid_t uid = profile::backtrace_column_uid_t::invalid;
    std::uint32_t counter_key = 0;

    friend bool operator==(const metric_counter_token_t&, const metric_counter_token_t&) = default;
};

/// A column holding a capture counter, with the CPU id and value of its definition.
struct counter_column_token_t {
    profile::backtrace_column_uid_t uid = profile::backtrace_column_uid_t::invalid;
    std::string_view group;
    std::string_view title;
    std::uint32_t cpu_id = 0;
    std::uint64_t counter_value = 0;

    friend bool operator==(const counter_column_token_t&, const counter_column_token_t&) = default;
};

/// One token; the alternative's index is its kind. Strings view the encoded bytes after a
/// decode, the caller's strings before an encode.
using metadata_token_value_t = std::variant<unknown_image_symbol_token_t,
                                            kernel_symbol_token_t,
                                            image_symbol_token_t,
                                            column_token_t,
                                            metric_counter_token_t,
                                            counter_column_token_t>;

inline metadata_token_t token_kind(const metadata_token_value_t& token) noexcept
{
    return static_cast<metadata_token_t>(token.index());
}

/// The largest encoded size of the token: 10 bytes per 64-bit integer, 5 per 32-bit integer,
/// 10 plus the length per string.
std::size_t metadata_token_bound(const metadata_token_value_t& token) noexcept;

/// Encodes the fields back to back and returns the unused rest of out ("unexpected short
/// write" when out is too small).
std::span<std::byte> encode_metadata_token(std::span<std::byte> out, const metadata_token_value_t& token);

/// Decodes a token of this kind; a kind outside 0..5 is a broken invariant ("Unexpected
/// metadata token"). Fields cut short fail as the packed-integer reader does; a string longer
/// than what is left holds the rest of the token; bytes after the fields are ignored.
metadata_token_value_t decode_metadata_token(std::uint64_t kind, std::span<const std::byte> bytes);

/// A string field: its length, then min(length, bytes left) bytes; the input then starts
/// after the length's bytes, or is empty when the length reaches the end.
std::string_view decode_packed_string(std::span<const std::byte>& in);

}
