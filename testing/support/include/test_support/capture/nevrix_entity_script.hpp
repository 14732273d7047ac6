#pragma once

// An inference runtime's timeline written as its messages: entities declared by "type"
// attributes, named, linked and started and ended by life events, over the message writer of
// nevrix_packet_writer.hpp. Labels and event classes are written once, the first time a message
// needs them. Guids are handed out from one counter, so the same script gives the same bytes.

#include "test_support/capture/nevrix_packet_writer.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::test {

class nevrix_entity_script_t {
public:
    /// Events carry thread ids of the directory's width; guids count from `first_guid`, so that
    /// two scripts of one channel can keep apart.
    explicit nevrix_entity_script_t(std::uint8_t thread_id_width = 8, std::uint64_t first_guid = 1)
        : thread_id_width_(thread_id_width), messages_(thread_id_width), guid_(first_guid - 1)
    {
    }

    /// The directory packet's payload that states the width; it declares no message format.
    std::string directory() const;

    /// A network: its type, then its name and process id when given (in that order).
    std::uint64_t network(std::optional<std::string_view> name, std::optional<std::string_view> process_id);
    /// A layer of the network ("child" link), optionally named.
    std::uint64_t layer(std::uint64_t network, std::optional<std::string_view> name);
    /// A workload of the layer ("child" link), with its backend id when given.
    std::uint64_t workload(std::uint64_t layer, std::optional<std::string_view> backend_id);
    /// A run of the network ("execution_of" link).
    std::uint64_t inference(std::uint64_t network);
    /// A run of the workload within the inference ("execution_of" and "child" links).
    std::uint64_t execution(std::uint64_t inference, std::uint64_t workload);

    /// A "connection" link from layer `from` to layer `to`: `to` then depends on `from`.
    void connection(std::uint64_t from, std::uint64_t to);
    /// An attribute of an entity (a "name", "type", "backendId", "processId" or any other).
    void attribute(std::uint64_t entity, std::string_view name, std::string_view value);
    /// A link (relationship type 0) named by its label.
    void link(std::uint64_t head, std::uint64_t tail, std::string_view name);
    /// The "type" attribute alone: a guid of the script's counter made an entity of that type.
    std::uint64_t entity_of_type(std::string_view type);
    /// Start-of-life and end-of-life events of an entity.
    void start(std::uint64_t entity, std::uint64_t time, std::uint64_t thread = 0);
    void end(std::uint64_t entity, std::uint64_t time, std::uint64_t thread = 0);

    /// A fresh guid, for messages the script does not write itself.
    std::uint64_t next_guid() noexcept { return ++guid_; }
    /// The guid of the label with this text, written at first use.
    std::uint64_t label(std::string_view text);
    /// The labels written so far.
    std::size_t label_count() const noexcept { return labels_.size(); }
    nevrix_message_writer_t& messages() noexcept { return messages_; }
    /// The messages written since the last take: one message packet's payload.
    std::string take() { return messages_.take(); }

private:
    void life_event(std::uint64_t entity, std::uint64_t time, std::uint64_t thread, std::string_view event_class);

    std::uint8_t thread_id_width_;
    nevrix_message_writer_t messages_;
    std::map<std::string, std::uint64_t, std::less<>> labels_;
    std::map<std::string, std::uint64_t, std::less<>> event_classes_;
    std::uint64_t guid_;
};

}
