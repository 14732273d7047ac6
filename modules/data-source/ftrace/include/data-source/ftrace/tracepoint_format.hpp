#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ds::ftrace {

/// How the bytes of a tracepoint field are read.
enum class tracepoint_value_type_t : std::uint32_t {
    boolean = 0,
    character = 1,
    integer = 2,
    /// Read as raw bytes: a symbolic dimension, or a unit size no integer has.
    other = 3,
    /// A 16-bit offset and 16-bit length of data elsewhere in the record.
    dataloc = 4,
    /// The rest of the record from the field's offset.
    dynarray = 5,
};

struct tracepoint_type_t {
    /// The declared C type, such as "unsigned short".
    std::string type_name;
    tracepoint_value_type_t value_type = tracepoint_value_type_t::other;
    /// Number of units.
    std::uint32_t count = 1;
    /// Size of one unit in bytes; the whole field's size for other, dataloc and dynarray.
    std::uint32_t size = 0;
    bool is_signed = false;

    friend bool operator==(const tracepoint_type_t&, const tracepoint_type_t&) = default;
};

struct tracepoint_field_t {
    tracepoint_type_t type;
    std::string name;
    /// Byte offset of the field in the record.
    std::uint32_t offset = 0;

    friend bool operator==(const tracepoint_field_t&, const tracepoint_field_t&) = default;
};

/// The first field of the name, in field order, or null.
const tracepoint_field_t* find_field(const std::vector<tracepoint_field_t>& fields, std::string_view name) noexcept;

/// A kernel tracepoint's parsed format.
struct tracepoint_format_t {
    std::vector<tracepoint_field_t> fields;
    std::int64_t id = 0;
    /// The whole value of the "name" line, a path prefix included.
    std::string name;
    std::string print_fmt;

    /// The first field of the name, in field order, or null.
    const tracepoint_field_t* find_field(std::string_view field_name) const noexcept
    {
        return ftrace::find_field(fields, field_name);
    }
};

/// The widths and type codes of the ftrace ring buffer's event headers.
struct tracepoint_header_event_t {
    std::int64_t bits_type_len = 0;
    std::int64_t bits_time_delta = 0;
    std::int64_t bits_array = 0;
    std::int64_t type_padding = 29;
    std::int64_t type_time_extend = 30;
    std::int64_t type_time_stamp = 31;

    friend bool operator==(const tracepoint_header_event_t&, const tracepoint_header_event_t&) = default;
};

/// A format text of a proc record.
struct linux_tracepoint_fmt_event_t {
    enum class type_t : std::uint32_t { header_event = 0, header_page = 1, format = 2 };

    type_t type = type_t::format;
    std::string text;

    friend bool operator==(const linux_tracepoint_fmt_event_t&, const linux_tracepoint_fmt_event_t&) = default;
};

}
