#include "db/codec/codec.hpp"

#include "core/assertion_failure.hpp"
#include "core/packed_int.hpp"

#include <cstring>

namespace corvane::db::codec {
namespace {

output_span_t write_byte(output_span_t out, std::byte value)
{
    if (out.empty()) [[unlikely]] {
        CORVANE_FAIL("unexpected short write");
    }
    out[0] = value;
    return out.subspan(1);
}

output_span_t write_packed(output_span_t out, std::int64_t value)
{
    const std::size_t n = corvane::codec::pack_int(out.data(), out.size(), value);
    if (n == 0) [[unlikely]] {
        CORVANE_FAIL("unexpected short write");
    }
    return out.subspan(n);
}

output_span_t write_bytes(output_span_t out, std::span<const std::byte> bytes)
{
    out = write_size(out, bytes.size());
    if (bytes.size() > out.size()) [[unlikely]] {
        CORVANE_FAIL("unexpected short write");
    }
    if (!bytes.empty()) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
    }
    return out.subspan(bytes.size());
}

std::byte read_byte(input_span_t& in)
{
    CORVANE_CHECK(!in.empty());
    const std::byte b = in[0];
    in = in.subspan(1);
    return b;
}

template <typename T>
T read_packed(input_span_t& in)
{
    const auto [value, used] = corvane::codec::unpack_int<T>(in);
    in = in.subspan(used);
    return value;
}

input_span_t read_bytes(input_span_t& in)
{
    const std::uint64_t size = read_size(in);
    CORVANE_CHECK(size <= in.size());
    const input_span_t bytes = in.first(static_cast<std::size_t>(size));
    in = in.subspan(static_cast<std::size_t>(size));
    return bytes;
}

}

output_span_t write(output_span_t out, std::uint8_t value)
{
    return write_byte(out, static_cast<std::byte>(value));
}

output_span_t write(output_span_t out, std::int8_t value)
{
    return write_byte(out, static_cast<std::byte>(value));
}

output_span_t write(output_span_t out, bool value)
{
    return write_byte(out, value ? std::byte{1} : std::byte{0});
}

output_span_t write(output_span_t out, std::byte value)
{
    return write_byte(out, value);
}

output_span_t write(output_span_t out, std::uint16_t value)
{
    return write_packed(out, static_cast<std::int64_t>(value));
}

output_span_t write(output_span_t out, std::int16_t value)
{
    return write_packed(out, value);
}

output_span_t write(output_span_t out, std::uint32_t value)
{
    return write_packed(out, static_cast<std::int64_t>(value));
}

output_span_t write(output_span_t out, std::int32_t value)
{
    return write_packed(out, value);
}

output_span_t write(output_span_t out, std::uint64_t value)
{
    return write_packed(out, static_cast<std::int64_t>(value));
}

output_span_t write(output_span_t out, std::int64_t value)
{
    return write_packed(out, value);
}

output_span_t write_size(output_span_t out, std::uint64_t size)
{
    return write_packed(out, static_cast<std::int64_t>(size));
}

output_span_t write(output_span_t out, std::string_view value)
{
    return write_bytes(out, std::as_bytes(std::span<const char>(value.data(), value.size())));
}

output_span_t write(output_span_t out, const char* value)
{
    return write(out, std::string_view(value));
}

output_span_t write(output_span_t out, std::span<const std::byte> value)
{
    return write_bytes(out, value);
}

void read(input_span_t& in, std::uint8_t& value)
{
    value = static_cast<std::uint8_t>(read_byte(in));
}

void read(input_span_t& in, std::int8_t& value)
{
    value = static_cast<std::int8_t>(read_byte(in));
}

void read(input_span_t& in, bool& value)
{
    value = read_byte(in) != std::byte{0};
}

void read(input_span_t& in, std::byte& value)
{
    value = read_byte(in);
}

void read(input_span_t& in, std::uint16_t& value)
{
    value = read_packed<std::uint16_t>(in);
}

void read(input_span_t& in, std::int16_t& value)
{
    value = read_packed<std::int16_t>(in);
}

void read(input_span_t& in, std::uint32_t& value)
{
    value = read_packed<std::uint32_t>(in);
}

void read(input_span_t& in, std::int32_t& value)
{
    value = read_packed<std::int32_t>(in);
}

void read(input_span_t& in, std::uint64_t& value)
{
    value = read_packed<std::uint64_t>(in);
}

void read(input_span_t& in, std::int64_t& value)
{
    value = read_packed<std::int64_t>(in);
}

std::uint64_t read_size(input_span_t& in)
{
    return read_packed<std::uint64_t>(in);
}

void read(input_span_t& in, std::string& value)
{
    const input_span_t bytes = read_bytes(in);
    value.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void read(input_span_t& in, std::string_view& value)
{
    const input_span_t bytes = read_bytes(in);
    value = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}
