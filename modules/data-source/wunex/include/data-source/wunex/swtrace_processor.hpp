#pragma once

#include "data-source/wunex/i_message_visitor.hpp"
#include "data-source/wunex/message_mapper.hpp"
#include "data-source/wunex/swtproto/directory.hpp"
#include "data-source/wunex/swtproto/directory_entry.hpp"
#include "data-source/wunex/swtproto/field_readers.hpp"
#include "data-source/wunex/swtproto/variant_type.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::ds::wunex {

/// The decoder of one self-describing software-trace stream: a preamble (version, pointer size,
/// thread-id size), a directory that declares every message, then messages, each a 32-bit id and
/// the values of its declared arguments, all little-endian. It is fed slices cut anywhere, even
/// inside a number, and resumes where the last one ended; each complete message goes to the
/// mapper of its directory entry. Malformed input is codec error 14.
class swtrace_processor_t {
public:
    /// mapping_version chooses which messages the factory maps (0 for a plain stream).
    swtrace_processor_t(std::uint32_t mapping_version, const i_message_mapper_factory_t& mapper_factory) noexcept;

    /// Decodes the whole slice, calling the visitor through the mappers of the messages it
    /// completes.
    void consume(const std::byte* data, std::size_t length, i_message_visitor_t& visitor);

    /// The directory indexed by message id, once it is complete; empty before.
    [[nodiscard]] const std::vector<swtproto::directory_entry_t>& entries() const noexcept { return entries_; }

private:
    enum class state_t : std::uint8_t {
        version = 0,
        pointer_size = 1,
        thread_id_size = 2,
        directory = 3,
        next_message_id = 4,
        message_arguments = 5,
    };

    /// The entry of the directory being read and the directory so far.
    struct directory_state_t {
        enum class field_t : std::uint8_t { id, name, ui_name, types, names };

        swtproto::number_reader_t count{4};
        std::optional<swtproto::directory_t> directory;
        field_t field = field_t::id;
        swtproto::number_reader_t id{4};
        swtproto::string_reader_t text;
        std::string name;
        std::string ui_name;
        std::string types;
    };

    /// The message being read: its entry and the argument whose bytes are arriving.
    struct message_state_t {
        const swtproto::directory_entry_t* entry = nullptr;
        std::size_t arg = 0;
        swtproto::number_reader_t number;
        swtproto::string_reader_t text;
    };

    void read_preamble_byte(std::uint8_t byte);
    void read_directory(std::span<const std::byte>& bytes);
    void complete_directory();
    void decode_message(std::uint32_t id);
    void read_argument(std::span<const std::byte>& bytes, i_message_visitor_t& visitor);

    std::uint32_t mapping_version_;
    const i_message_mapper_factory_t& mapper_factory_;
    std::vector<swtproto::directory_entry_t> entries_;
    std::vector<std::unique_ptr<i_message_mapper_t>> mappers_;
    std::optional<directory_state_t> directory_state_;
    std::optional<swtproto::number_reader_t> next_id_state_;
    std::optional<message_state_t> msg_state_;
    /// The values of the message being read; kept between messages for its capacity.
    swtproto::message_t message_;
    state_t state_ = state_t::version;
    std::uint8_t stream_version_ = 0;
    std::uint8_t pointer_size_ = 0;
    std::uint8_t thread_id_size_ = 0;
};

}
