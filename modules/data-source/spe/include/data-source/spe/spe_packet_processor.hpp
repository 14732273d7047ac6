#pragma once

#include "data-source/spe/spe_packet.hpp"
#include "data-source/spe/spe_record_builder.hpp"

#include <optional>

namespace corvane::ds::spe {

/// Classifies each packet by its header and payload size, keeps the fields the reports use,
/// skips the kinds they do not, and rejects reserved values: codec error 31 ("unexpected
/// operation type class", "unexpected context index", "unexpected counter packet", "unexpected
/// address packet"); a known kind with another payload size is codec error 23.
class spe_packet_processor_t {
public:
    /// Records go into output as they complete.
    explicit spe_packet_processor_t(std::optional<spe_record_t>& output) noexcept : builder_(output) {}

    /// True when the packet ended the record (END or TIMESTAMP), whether or not it had content.
    bool process_packet(const spe_packet_t& packet);

    /// Drops a record that is still being built.
    void reset() noexcept { builder_.reset(); }

private:
    bool process_normal(const spe_packet_t& packet);
    void process_extended(const spe_packet_t& packet);

    spe_record_builder_t builder_;
};

}
