/*
 * Builds the text of a kernel tracepoint format and the bytes of records that match it. The format
 * builder gives a field its offset when it is added, so the order of calls is the layout. The
 * record builder takes the finished format, makes a zeroed fixed part of its size, and fills
 * fields by name at their offsets; strings of variable length collect in a tail behind it. Add the
 * fields before making a record builder, as the fixed part does not grow afterwards. The functions
 * at the end return ready formats for particular events.
 */
#include "test_support/capture/tracepoint_format_builder.hpp"

#include <algorithm>
#include <stdexcept>

namespace corvane::test {

tracepoint_format_builder_t::tracepoint_format_builder_t(std::string name, std::int64_t id)
    : name_(std::move(name)), id_(id)
{
    // The common fields take offsets 0, 2, 3 and 4, so an event's own fields start at 8. text()
    // relies on there being exactly four of them.
    field("unsigned short", "common_type", 2, false);
    field("unsigned char", "common_flags", 1, false);
    field("unsigned char", "common_preempt_count", 1, false);
    field("int", "common_pid", 4, true);
}

tracepoint_format_builder_t& tracepoint_format_builder_t::add(std::string declaration, std::string name,
                                                              std::uint32_t size, std::uint32_t align, bool is_signed)
{
    if (align > 1) {
        // Rounds the end up to a multiple of align: with end_ 25 and align 8, 32 / 8 * 8 gives
        // offset 32. An align of 0 or 1 skips this, which also avoids a division by zero.
        end_ = (end_ + align - 1) / align * align;
    }
    fields_.push_back({std::move(declaration), std::move(name), end_, size, is_signed});
    end_ += size;
    return *this;
}

tracepoint_format_builder_t& tracepoint_format_builder_t::field(const std::string& type, const std::string& name,
                                                                std::uint32_t size, bool is_signed)
{
    // A field is aligned to its own size, up to 8 bytes.
    return add(type + " " + name, name, size, std::min<std::uint32_t>(size, 8), is_signed);
}

tracepoint_format_builder_t& tracepoint_format_builder_t::char_array(const std::string& name, std::uint32_t length)
{
    return add("char " + name + "[" + std::to_string(length) + "]", name, length, 1, false);
}

tracepoint_format_builder_t& tracepoint_format_builder_t::data_loc_string(const std::string& name)
{
    // The fixed part holds just a four-byte word that says where the string lies; the record
    // builder's text() fills it in.
    return add("__data_loc char[] " + name, name, 4, 4, false);
}

tracepoint_format_builder_t& tracepoint_format_builder_t::dynamic_string(const std::string& name)
{
    // Size 0 takes no room, so the offset is where the fixed part ends at this moment. It has to
    // be the last field added, since text() of the record builder refuses it otherwise.
    return add("char " + name + "[]", name, 0, 1, false);
}

tracepoint_format_builder_t& tracepoint_format_builder_t::print_fmt(const std::string& text)
{
    print_fmt_ = text;
    return *this;
}

std::string tracepoint_format_builder_t::text() const
{
    std::string text = "name: " + name_ + "\nID: " + std::to_string(id_) + "\nformat:\n";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        // The kernel sets the common fields apart with an empty line.
        if (i == 4) {
            // Index 4 is the first field after those the constructor added.
            text += "\n";
        }
        const auto& f = fields_[i];
        text += "\tfield:" + f.declaration + ";\toffset:" + std::to_string(f.offset) + ";\tsize:" +
                std::to_string(f.size) + ";\tsigned:" + (f.is_signed ? "1" : "0") + ";\n";
    }
    // The leading line break ends the field list with an empty line before the print format.
    return text + "\nprint fmt: " + print_fmt_ + "\n";
}

// common_type is two bytes wide, so the record carries the low 16 bits of the id. The other fields
// stay zero until they are set.
tracepoint_record_builder_t::tracepoint_record_builder_t(const tracepoint_format_builder_t& format,
                                                         std::int32_t common_pid)
    : format_(format), fixed_(format.fixed_size(), '\0')
{
    set("common_type", static_cast<std::uint64_t>(format.id()));
    set("common_pid", static_cast<std::uint32_t>(common_pid));
}

const tracepoint_field_line_t& tracepoint_record_builder_t::find(const std::string& name) const
{
    // The first field of that name is used; an unknown name throws, so a misspelt one does not
    // pass unnoticed.
    for (const auto& field : format_.fields()) {
        if (field.name == name) {
            return field;
        }
    }
    throw std::invalid_argument("the format has no field " + name);
}

tracepoint_record_builder_t& tracepoint_record_builder_t::set(const std::string& name, std::uint64_t value)
{
    const auto& field = find(name);
    // Writes the lowest byte first and cuts the value to the field's size. In a field longer than
    // eight bytes the rest keeps its contents, and one of size 0 is left alone.
    for (std::uint32_t i = 0; i < field.size && i < 8; ++i) {
        fixed_[field.offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    return *this;
}

tracepoint_record_builder_t& tracepoint_record_builder_t::text(const std::string& name, const std::string& value)
{
    const auto& field = find(name);
    if (field.declaration.starts_with("__data_loc")) {
        // The offset counts from the start of the record and goes in the low 16 bits of the word,
        // the length with its final 0 in the high 16. For "hi" as the first string of
        // pellux_bookmark, whose fixed part is 20 bytes, that is 20 | 3 << 16 = 196628.
        const std::uint32_t at = format_.fixed_size() + static_cast<std::uint32_t>(tail_.size());
        tail_ += value;
        tail_.push_back('\0');
        set(name, at | (static_cast<std::uint64_t>(value.size() + 1) << 16));
    }
    else if (field.size == 0) {
        // No word points to this string, so a reader finds it by the field's offset alone. It must
        // start right where the fixed part ends, with nothing in the tail before it. A second call
        // for the same field throws as well, as the tail then holds at least a final 0.
        if (field.offset != format_.fixed_size() || !tail_.empty()) {
            throw std::invalid_argument("a dynamic text must be the record's last field");
        }
        tail_ = value;
        tail_.push_back('\0');
    }
    else {
        // Pads a short value with zeros, which also wipes an earlier longer one, and cuts a long
        // value. A value that fills the field leaves no final 0.
        for (std::uint32_t i = 0; i < field.size; ++i) {
            fixed_[field.offset + i] = i < value.size() ? value[i] : '\0';
        }
    }
    return *this;
}

std::string tracepoint_record_builder_t::bytes() const
{
    // The tail must follow the fixed part directly, because the offsets written by text() were
    // computed that way.
    return fixed_ + tail_;
}

tracepoint_format_builder_t sched_switch_format(std::int64_t id)
{
    tracepoint_format_builder_t format("sched_switch", id);
    // These sizes need no padding: prev_state falls on 32, next_comm on 40, and the fixed part
    // ends at 64.
    format.char_array("prev_comm", 16)
        .field("pid_t", "prev_pid", 4, true)
        .field("int", "prev_prio", 4, true)
        .field("long", "prev_state", 8, true)
        .char_array("next_comm", 16)
        .field("pid_t", "next_pid", 4, true)
        .field("int", "next_prio", 4, true)
        .print_fmt("\"prev_comm=%s prev_pid=%d prev_prio=%d prev_state=%s%s ==> next_comm=%s next_pid=%d "
                   "next_prio=%d\", REC->prev_comm, REC->prev_pid, REC->prev_prio, REC->prev_state ? \"S\" : \"R\", "
                   "\"\", REC->next_comm, REC->next_pid, REC->next_prio");
    return format;
}

tracepoint_format_builder_t cpu_idle_format(std::int64_t id)
{
    tracepoint_format_builder_t format("cpu_idle", id);
    format.field("u32", "state", 4, false)
        .field("u32", "cpu_id", 4, false)
        .print_fmt("\"state=%lu cpu_id=%lu\", (unsigned long)REC->state, (unsigned long)REC->cpu_id");
    return format;
}

tracepoint_format_builder_t cpu_frequency_format(std::int64_t id)
{
    tracepoint_format_builder_t format("cpu_frequency", id);
    format.field("u32", "state", 4, false)
        .field("u32", "cpu_id", 4, false)
        .print_fmt("\"state=%lu cpu_id=%lu\", (unsigned long)REC->state, (unsigned long)REC->cpu_id");
    return format;
}

tracepoint_format_builder_t print_format(std::int64_t id)
{
    tracepoint_format_builder_t format("print", id);
    // ip takes 8 to 15, so buf is at offset 16, the end of the fixed part, as a dynamic string
    // needs.
    format.field("unsigned long", "ip", 8, false).dynamic_string("buf").print_fmt("\"%ps: %s\", (void *)REC->ip, REC->buf");
    return format;
}

tracepoint_format_builder_t pellux_bookmark_format(std::int64_t id)
{
    tracepoint_format_builder_t format("pellux_bookmark", id);
    format.field("int", "tid", 4, true).field("u32", "color", 4, false).data_loc_string("label");
    return format;
}

tracepoint_format_builder_t pellux_text_format(std::int64_t id)
{
    tracepoint_format_builder_t format("pellux_text", id);
    format.field("int", "tid", 4, true).field("u32", "color", 4, false).data_loc_string("channel").data_loc_string("label");
    return format;
}

tracepoint_format_builder_t pellux_counter_format(std::int64_t id)
{
    tracepoint_format_builder_t format("pellux_counter", id);
    // isdelta sits at 24, and value needs a multiple of 8, so bytes 25 to 31 are padding and the
    // fixed part is 40 bytes long.
    format.field("int", "tid", 4, true)
        .data_loc_string("title")
        .data_loc_string("name")
        .data_loc_string("units")
        .field("bool", "isdelta", 1, false)
        .field("s64", "value", 8, true);
    return format;
}

}
