#pragma once

#include "data-source/spe/spe_record.hpp"

#include <cstdint>
#include <optional>

namespace corvane::ds::spe {

/// Collects the kept fields of the packets of one record and moves the record, when it holds
/// anything, into the output slot at its end.
class spe_record_builder_t {
public:
    /// Where a record that had content ends up.
    explicit spe_record_builder_t(std::optional<spe_record_t>& output) noexcept : output_(output) {}

    /// Which exception level's CONTEXTIDR the context id was read from.
    enum class context_source_t : std::uint8_t {
        none = 0,
        el1 = 1,
        el2 = 2,
    };

    /// Every index at most once per record, else an assertion failure ("inserted").
    void set_counter(std::uint8_t index, std::uint16_t value);
    void set_events(std::uint64_t events);
    void set_data_source(std::uint16_t data_source);
    void set_operation(std::uint8_t operation_class, std::uint8_t subclass);
    void set_pc(std::uint64_t pc);
    void set_timestamp(std::uint64_t timestamp);
    /// An EL1 value replaces an earlier EL1 value but never an EL2 value.
    void set_context_el1(std::uint32_t value);
    void set_context_el2(std::uint32_t value);

    /// Moves the record into the output slot when a kept packet gave it content, then starts
    /// empty; without content the slot is left as it is.
    void finish_record();

    /// Drops what was collected, as at the end of an AUX range.
    void reset() noexcept;

    [[nodiscard]] bool has_content() const noexcept { return has_content_; }

private:
    std::optional<spe_record_t>& output_;
    spe_record_t record_;
    bool has_content_ = false;
    context_source_t context_source_ = context_source_t::none;
    std::uint32_t context_value_ = 0;
};

}
