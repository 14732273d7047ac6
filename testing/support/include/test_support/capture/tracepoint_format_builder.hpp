#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

/// The ftrace header event text a real kernel gave (testing/fixtures/kernel-ftrace-headers): a
/// 5-bit type_len and a 27-bit time_delta.
std::string kernel_header_event_text();
/// The ftrace header page text a real kernel gave: 4096-byte pages, the events from offset 16.
std::string kernel_header_page_text();

/// One field line of a format text.
struct tracepoint_field_line_t {
    /// As the kernel writes it after "field:", such as "char prev_comm[16]" or "__data_loc char[] name".
    std::string declaration;
    std::string name;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool is_signed = false;
};

/// Writes a tracepoint's format text in the kernel's layout (name, ID, the four common fields, the
/// event's own fields, print fmt), and raw records laid out by it. Fields are placed one after
/// the other, each at a multiple of its size (at most 8), as the kernel's structures place them.
class tracepoint_format_builder_t {
public:
    tracepoint_format_builder_t(std::string name, std::int64_t id);

    /// A field of the given C type and name, such as ("u32", "state", 4, false).
    tracepoint_format_builder_t& field(const std::string& type, const std::string& name, std::uint32_t size,
                                       bool is_signed);
    /// A char array such as "char prev_comm[16]".
    tracepoint_format_builder_t& char_array(const std::string& name, std::uint32_t length);
    /// "__data_loc char[] name": a 16-bit offset and 16-bit length of text after the fixed fields.
    tracepoint_format_builder_t& data_loc_string(const std::string& name);
    /// "char name[]" of size 0 at the end of the record: the text up to the record's end.
    tracepoint_format_builder_t& dynamic_string(const std::string& name);
    tracepoint_format_builder_t& print_fmt(const std::string& text);

    std::int64_t id() const noexcept { return id_; }
    const std::string& name() const noexcept { return name_; }
    const std::vector<tracepoint_field_line_t>& fields() const noexcept { return fields_; }
    /// Bytes of the fixed fields.
    std::uint32_t fixed_size() const noexcept { return end_; }

    std::string text() const;

private:
    tracepoint_format_builder_t& add(std::string declaration, std::string name, std::uint32_t size,
                                     std::uint32_t align, bool is_signed);

    std::string name_;
    std::int64_t id_;
    std::vector<tracepoint_field_line_t> fields_;
    std::uint32_t end_ = 0;
    std::string print_fmt_ = "\"\"";
};

/// A raw record of a format: the common fields set (common_type is the format's id), every other
/// field zero until set. Texts of data-location and dynamic fields follow the fixed fields.
class tracepoint_record_builder_t {
public:
    tracepoint_record_builder_t(const tracepoint_format_builder_t& format, std::int32_t common_pid);

    /// An integer field, little-endian, cut to the field's size.
    tracepoint_record_builder_t& set(const std::string& name, std::uint64_t value);
    /// A char array: the text's bytes, cut to the array, zero-padded.
    tracepoint_record_builder_t& text(const std::string& name, const std::string& value);

    std::string bytes() const;

private:
    const tracepoint_field_line_t& find(const std::string& name) const;

    tracepoint_format_builder_t format_;
    std::string fixed_;
    std::string tail_;
};

// Formats of kernel tracepoints, field for field as the kernel declares them.
tracepoint_format_builder_t sched_switch_format(std::int64_t id);
tracepoint_format_builder_t cpu_idle_format(std::int64_t id);
tracepoint_format_builder_t cpu_frequency_format(std::int64_t id);
tracepoint_format_builder_t print_format(std::int64_t id);

// The capture daemon's own tracepoints, in the layout the tests give them.
/// int tid, u32 color, a located label.
tracepoint_format_builder_t pellux_bookmark_format(std::int64_t id);
/// int tid, u32 color, located channel and label.
tracepoint_format_builder_t pellux_text_format(std::int64_t id);
/// int tid, located title, name and units, bool isdelta, s64 value.
tracepoint_format_builder_t pellux_counter_format(std::int64_t id);

}
