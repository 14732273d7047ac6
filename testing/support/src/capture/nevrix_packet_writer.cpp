/*
 * Serialises directory and message payloads as little-endian bytes. The message writer appends
 * each message to one buffer as a 32-bit kind word followed by its fields, and returns itself so
 * that calls chain until take() hands the buffer over. Directory and label texts both go through
 * nevrix_padded_string(). Optional lengths and counts let a caller write words that disagree with
 * the bytes after them.
 */
#include "test_support/capture/nevrix_packet_writer.hpp"

#include "test_support/capture/byte_writer.hpp"

#include <utility>

namespace corvane::test {

namespace {

void append_le(std::string& out, std::uint64_t value, unsigned size)
{
    for (unsigned i = 0; i < size; ++i) {
        // A 64-bit value has no bits left from the eighth byte on, and shifting it by 64 or more
        // is undefined, so wider fields are filled with zero bytes.
        out.push_back(static_cast<char>(i < 8 ? value >> (8 * i) : 0));
    }
}

}

std::string nevrix_padded_string(std::string_view text, std::optional<std::uint32_t> length)
{
    byte_writer_t out;
    out.u32_le(length.value_or(static_cast<std::uint32_t>(text.size() + 1))).nul_text(text);
    std::string bytes = out.data();
    // The default length word counts the terminator but not the padding: "abc" gives length 4 and
    // 8 bytes in all, "abcd" gives length 5 and 12 bytes. A given length changes the word alone.
    bytes.resize(4 + (text.size() + 1 + 3) / 4 * 4, '\0');
    return bytes;
}

std::string nevrix_directory_t::payload() const
{
    byte_writer_t out;
    out.byte(stream_version).byte(pointer_width).byte(thread_id_width);
    out.u32_le(declaration_count.value_or(static_cast<std::uint32_t>(declarations.size())));
    for (const nevrix_declaration_t& declaration : declarations) {
        out.u32_le(declaration.id);
        for (const std::string* text : {&declaration.name, &declaration.ui_name, &declaration.arg_types, &declaration.arg_names}) {
            out.bytes(nevrix_padded_string(*text));
        }
    }
    return out.data();
}

nevrix_message_writer_t& nevrix_message_writer_t::label(std::uint64_t guid, std::string_view text, std::optional<std::uint32_t> length)
{
    u32(nevrix_label_message);
    append_le(payload_, guid, 8);
    payload_ += nevrix_padded_string(text, length);
    return *this;
}

nevrix_message_writer_t& nevrix_message_writer_t::entity(std::uint64_t guid)
{
    u32(nevrix_entity_message);
    append_le(payload_, guid, 8);
    return *this;
}

nevrix_message_writer_t& nevrix_message_writer_t::event_class(std::uint64_t guid, std::uint64_t name_guid)
{
    u32(nevrix_event_class_message);
    append_le(payload_, guid, 8);
    append_le(payload_, name_guid, 8);
    return *this;
}

nevrix_message_writer_t& nevrix_message_writer_t::relationship(std::uint32_t type, std::uint64_t guid, std::uint64_t head,
                                                               std::uint64_t tail, std::uint64_t attribute)
{
    u32(nevrix_relationship_message);
    u32(type);
    for (const std::uint64_t value : {guid, head, tail, attribute}) {
        append_le(payload_, value, 8);
    }
    return *this;
}

nevrix_message_writer_t& nevrix_message_writer_t::event(std::uint64_t timestamp, std::uint64_t thread_id, std::uint64_t guid)
{
    u32(nevrix_event_message);
    append_le(payload_, timestamp, 8);
    // A width other than 4 or 8 still takes that many bytes, all zero, and a width of 4 keeps the
    // low half of the id.
    append_le(payload_, thread_id_width_ == 4 || thread_id_width_ == 8 ? thread_id : 0, thread_id_width_);
    append_le(payload_, guid, 8);
    return *this;
}

nevrix_message_writer_t& nevrix_message_writer_t::raw(std::string_view bytes)
{
    payload_.append(bytes);
    return *this;
}

nevrix_message_writer_t& nevrix_message_writer_t::u32(std::uint32_t word)
{
    append_le(payload_, word, 4);
    return *this;
}

std::string nevrix_message_writer_t::take()
{
    // Leaves the buffer empty, so the writer can go on with a new payload.
    return std::exchange(payload_, {});
}

}
