/*
 * Converts metadata tokens between their structs and packed bytes. metadata_token_bound gives the
 * room an encoding can need at most, encode_metadata_token writes the fields, and
 * decode_metadata_token rebuilds the struct from the bytes and a kind that is kept outside them.
 * The fields carry no tags, so bound, encoder and decoder must agree on the same fields, and the
 * latter two on their order, for each kind.
 */
#include "analysis/report/metadata_token.hpp"

#include "core/assertion_failure.hpp"
#include "db/codec/codec.hpp"

#include <algorithm>
#include <type_traits>

namespace corvane::analysis::report {

namespace codec = corvane::db::codec;

namespace {

// A string is stored as its size followed by its bytes, so a text of 5 bytes needs at most
// max_size_count + 5.
constexpr std::size_t string_bound(std::string_view s) noexcept
{
    return codec::max_size_count + s.size();
}

// Widens an enum to the integer type the codec writes. It is constexpr because
// decode_metadata_token also uses it for its case labels.
template <typename T>
    requires std::is_enum_v<T>
constexpr std::uint64_t raw(T value) noexcept
{
    return static_cast<std::uint64_t>(value);
}

// The inverse of raw. The number is not compared with the enumerators, so a uid that has no named
// enumerator comes through unchanged.
template <typename T>
T read_enum(std::span<const std::byte>& in)
{
    return static_cast<T>(codec::read<std::uint64_t>(in));
}

// Adds up the worst case of each field. A field added to encode_visitor_t has to be added here
// too, or an encoding can outgrow a buffer sized by the bound.
struct bound_visitor_t {
    std::size_t operator()(const unknown_image_symbol_token_t&) const noexcept { return codec::max_size_64; }
    std::size_t operator()(const kernel_symbol_token_t& t) const noexcept
    {
        return 2 * codec::max_size_64 + string_bound(t.module) + string_bound(t.name);
    }
    std::size_t operator()(const image_symbol_token_t& t) const noexcept
    {
        // The six 64-bit fields are the five uids and the metadata hash.
        return 6 * codec::max_size_64 + string_bound(t.image_name) + string_bound(t.entry_name);
    }
    std::size_t operator()(const column_token_t& t) const noexcept
    {
        return codec::max_size_64 + string_bound(t.group) + string_bound(t.title);
    }
    std::size_t operator()(const metric_counter_token_t&) const noexcept
    {
        return codec::max_size_64 + codec::max_size_32;
    }
    std::size_t operator()(const counter_column_token_t& t) const noexcept
    {
        return 2 * codec::max_size_64 + codec::max_size_32 + string_bound(t.group) + string_bound(t.title);
    }
};

// Each write returns the rest of the buffer, and the next write goes there. What an operator
// finally returns is the unused tail, so the encoded length is the size of out less the size of
// that tail.
struct encode_visitor_t {
    std::span<std::byte> out;

    std::span<std::byte> operator()(const unknown_image_symbol_token_t& t) const
    {
        return codec::write_packed_u64(out, raw(t.uid));
    }
    std::span<std::byte> operator()(const kernel_symbol_token_t& t) const
    {
        auto o = codec::write_packed_u64(out, raw(t.uid));
        o = codec::write_packed_u64(o, t.vm);
        o = codec::write(o, t.module);
        return codec::write(o, t.name);
    }
    std::span<std::byte> operator()(const image_symbol_token_t& t) const
    {
        auto o = codec::write_packed_u64(out, raw(t.uid));
        o = codec::write_packed_u64(o, raw(t.inlined_into_uid));
        o = codec::write_packed_u64(o, raw(t.image_uid));
        o = codec::write_packed_u64(o, raw(t.symbol_uid));
        o = codec::write_packed_u64(o, raw(t.inlined_uid));
        o = codec::write(o, t.image_name);
        o = codec::write(o, t.entry_name);
        // The hash follows the two strings instead of standing with the other numbers; the decoder
        // reads it at the same place.
        return codec::write_packed_u64(o, t.metadata_hash);
    }
    std::span<std::byte> operator()(const column_token_t& t) const
    {
        auto o = codec::write_packed_u64(out, raw(t.uid));
        o = codec::write(o, t.group);
        return codec::write(o, t.title);
    }
    std::span<std::byte> operator()(const metric_counter_token_t& t) const
    {
        return codec::write_packed_u32(codec::write_packed_u64(out, raw(t.uid)), t.counter_key);
    }
    std::span<std::byte> operator()(const counter_column_token_t& t) const
    {
        auto o = codec::write_packed_u64(out, raw(t.uid));
        o = codec::write(o, t.group);
        o = codec::write(o, t.title);
        o = codec::write_packed_u32(o, t.cpu_id);
        return codec::write_packed_u64(o, t.counter_value);
    }
};

}

std::size_t metadata_token_bound(const metadata_token_value_t& token) noexcept
{
    return std::visit(bound_visitor_t{}, token);
}

std::span<std::byte> encode_metadata_token(std::span<std::byte> out, const metadata_token_value_t& token)
{
    return std::visit(encode_visitor_t{out}, token);
}

// Returns a view into the input bytes, valid only as long as they are, and moves `in` past the
// string so that the next field can be read.
std::string_view decode_packed_string(std::span<const std::byte>& in)
{
    const std::uint64_t length = codec::read_size(in);
    // A stored length beyond the input is cut to what is left: length 10 with 4 bytes remaining
    // gives a text of 4 bytes and leaves `in` empty. The minimum is taken in 64 bits, before
    // narrowing, so that a huge length cannot wrap where size_t is smaller.
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(length, in.size()));
    const std::string_view text(reinterpret_cast<const char*>(in.data()), taken);
    in = in.subspan(taken);
    return text;
}

// Each read advances `in`, so the statements of a case must keep the order in which
// encode_visitor_t writes. Bytes left after the last field are ignored.
metadata_token_value_t decode_metadata_token(std::uint64_t kind, std::span<const std::byte> in)
{
    switch (kind) {
    case raw(metadata_token_t::unknown_image_symbol): {
        unknown_image_symbol_token_t t;
        t.uid = read_enum<profile::global_symbol_uid_t>(in);
        return t;
    }
    case raw(metadata_token_t::kernel_symbol): {
        kernel_symbol_token_t t;
        t.uid = read_enum<profile::global_symbol_uid_t>(in);
        t.vm = codec::read<std::uint64_t>(in);
        t.module = decode_packed_string(in);
        t.name = decode_packed_string(in);
        return t;
    }
    case raw(metadata_token_t::image_symbol): {
        image_symbol_token_t t;
        t.uid = read_enum<profile::global_symbol_uid_t>(in);
        t.inlined_into_uid = read_enum<profile::global_symbol_uid_t>(in);
        t.image_uid = read_enum<images::image_instance_uid_t>(in);
        t.symbol_uid = read_enum<images::symbol_uid_t>(in);
        t.inlined_uid = read_enum<images::inlined_subroutine_uid_t>(in);
        t.image_name = decode_packed_string(in);
        t.entry_name = decode_packed_string(in);
        t.metadata_hash = codec::read<std::uint64_t>(in);
        return t;
    }
    case raw(metadata_token_t::column): {
        column_token_t t;
        t.uid = read_enum<profile::backtrace_column_uid_t>(in);
        t.group = decode_packed_string(in);
        t.title = decode_packed_string(in);
        return t;
    }
    case raw(metadata_token_t::metric_counter): {
        metric_counter_token_t t;
        t.uid = read_enum<profile::backtrace_column_uid_t>(in);
        t.counter_key = codec::read<std::uint32_t>(in);
        return t;
    }
    case raw(metadata_token_t::counter_column): {
        counter_column_token_t t;
        t.uid = read_enum<profile::backtrace_column_uid_t>(in);
        t.group = decode_packed_string(in);
        t.title = decode_packed_string(in);
        t.cpu_id = codec::read<std::uint32_t>(in);
        t.counter_value = codec::read<std::uint64_t>(in);
        return t;
    }
    default:
        // The kind arrives as a plain number and may match no case; that is a failure, not a token
        // to skip.
        CORVANE_FAIL("Unexpected metadata token");
    }
}

}
