#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

/// A text as directory declarations and label messages lay it out: a u32 length that counts the
/// text and its NUL, the text, the NUL, then 0 bytes up to a multiple of 4. `length` replaces the
/// length word (a hostile or zero length); the bytes written stay those of the text.
std::string nevrix_padded_string(std::string_view text, std::optional<std::uint32_t> length = {});

/// One message format of a directory packet; argument names are one text with ',' between names.
struct nevrix_declaration_t {
    std::uint32_t id = 0;
    std::string name;
    std::string ui_name;
    std::string arg_types;
    std::string arg_names;
};

/// The payload of a timeline directory packet (family 1, identifier 0).
struct nevrix_directory_t {
    std::uint8_t stream_version = 0;
    std::uint8_t pointer_width = 8;
    std::uint8_t thread_id_width = 8;
    std::vector<nevrix_declaration_t> declarations;
    /// A declaration count as given instead of the number of declarations.
    std::optional<std::uint32_t> declaration_count;

    std::string payload() const;
};

/// The message types of a timeline message packet.
inline constexpr std::uint32_t nevrix_label_message = 0;
inline constexpr std::uint32_t nevrix_entity_message = 1;
inline constexpr std::uint32_t nevrix_event_class_message = 2;
inline constexpr std::uint32_t nevrix_relationship_message = 3;
inline constexpr std::uint32_t nevrix_event_message = 4;

/// Relationship types on the wire.
inline constexpr std::uint32_t nevrix_entity_link = 0;
inline constexpr std::uint32_t nevrix_life_event = 1;
inline constexpr std::uint32_t nevrix_attribute = 3;

/// Writes the payload of a timeline message packet (family 1, identifier 1), message by message,
/// every field little-endian. An event's thread id takes `thread_id_width` bytes (4 or 8; any
/// other width writes that many 0 bytes), as the stream's directory states it.
class nevrix_message_writer_t {
public:
    explicit nevrix_message_writer_t(unsigned thread_id_width = 8) : thread_id_width_(thread_id_width) {}

    nevrix_message_writer_t& label(std::uint64_t guid, std::string_view text, std::optional<std::uint32_t> length = {});
    nevrix_message_writer_t& entity(std::uint64_t guid);
    nevrix_message_writer_t& event_class(std::uint64_t guid, std::uint64_t name_guid);
    nevrix_message_writer_t& relationship(std::uint32_t type, std::uint64_t guid, std::uint64_t head, std::uint64_t tail,
                                          std::uint64_t attribute);
    nevrix_message_writer_t& event(std::uint64_t timestamp, std::uint64_t thread_id, std::uint64_t guid);
    /// Bytes as they stand: an unknown message type, a message cut short.
    nevrix_message_writer_t& raw(std::string_view bytes);
    nevrix_message_writer_t& u32(std::uint32_t word);

    const std::string& payload() const noexcept { return payload_; }
    std::size_t size() const noexcept { return payload_.size(); }
    /// The payload written since the last take.
    std::string take();

private:
    unsigned thread_id_width_;
    std::string payload_;
};

}
