/*
 * Encodes and decodes byte strings as a size followed by the raw bytes. Writers return the unused
 * rest of the output span, so calls chain; readers move the caller's span past what they took.
 */
#include "db/codec/codec.hpp"

#include "core/assertion_failure.hpp"

#include <cstring>

namespace corvane::db::codec {
namespace {

output_span_t write_bytes(output_span_t out, std::span<const std::byte> bytes)
{
    out = write_size(out, bytes.size());
    if (bytes.size() > out.size()) [[unlikely]] {
        fail_short_write();
    }
    // An empty span may carry a null pointer, which memcpy must not get even for zero bytes.
    if (!bytes.empty()) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
    }
    return out.subspan(bytes.size());
}

input_span_t read_bytes(input_span_t& in)
{
    const std::uint64_t size = read_size(in);
    // Compared in 64 bits before the casts below, so a huge size can neither be truncated nor
    // reach past the input.
    CORVANE_CHECK(size <= in.size());
    const input_span_t bytes = in.first(static_cast<std::size_t>(size));
    in = in.subspan(static_cast<std::size_t>(size));
    return bytes;
}

}

void fail_short_write()
{
    CORVANE_FAIL("unexpected short write");
}

void fail_empty_input()
{
    CORVANE_FAIL("!in.empty()");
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

void read(input_span_t& in, std::string& value)
{
    const input_span_t bytes = read_bytes(in);
    value.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void read(input_span_t& in, std::string_view& value)
{
    const input_span_t bytes = read_bytes(in);
    // Nothing is copied: the view is valid only while the input buffer lives.
    value = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}
