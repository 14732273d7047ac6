#pragma once

#include "data-source/spe/spe_record.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace corvane::ds::spe {

/// Collects the kept fields of the packets of one record and copies the record, when it holds
/// anything, into the output slot at its end. The setters are inline: they run once per packet.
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
    void set_counter(std::uint8_t index, std::uint16_t value)
    {
        auto& counters = record_.counters;
        // Records give their counters in ascending index order: each one goes at the end.
        if ((counters.empty() || counters.back().index < index) && counters.size() < counters.capacity()) [[likely]] {
            counters.push_back({index, value});
        }
        else {
            insert_counter(index, value);
        }
        has_content_ = true;
    }
    void set_events(std::uint64_t events) noexcept
    {
        record_.events = events;
        record_.present |= spe_events_present;
        has_content_ = true;
    }
    void set_data_source(std::uint16_t data_source) noexcept
    {
        record_.data_source = data_source;
        record_.present |= spe_data_source_present;
        has_content_ = true;
    }
    void set_operation(std::uint8_t operation_class, std::uint8_t subclass) noexcept
    {
        record_.operation_class = operation_class;
        record_.operation_subclass = subclass;
        record_.present |= spe_operation_present;
        has_content_ = true;
    }
    void set_pc(std::uint64_t pc) noexcept
    {
        record_.pc = pc;
        has_content_ = true;
    }
    void set_timestamp(std::uint64_t timestamp) noexcept
    {
        record_.timestamp = timestamp;
        has_content_ = true;
    }
    /// An EL1 value replaces an earlier EL1 value but never an EL2 value.
    void set_context_el1(std::uint32_t value)
    {
        switch (context_source_) {
        case context_source_t::el2:
            return;
        case context_source_t::none:
        case context_source_t::el1:
            context_source_ = context_source_t::el1;
            context_value_ = value;
            has_content_ = true;
            return;
        }
        CORVANE_FAIL("invlaid context_idr_source_t");
    }
    void set_context_el2(std::uint32_t value) noexcept
    {
        context_source_ = context_source_t::el2;
        context_value_ = value;
        has_content_ = true;
    }

    /// Copies the record into the output slot when a kept packet gave it content, then starts
    /// empty; without content the slot is left as it is.
    void finish_record();

    /// Drops what was collected, as at the end of an AUX range.
    void reset() noexcept;

    [[nodiscard]] bool has_content() const noexcept { return has_content_; }

    /// How many records went into the output slot so far: a caller that keeps the slot filled
    /// between records (and so keeps its storage) tells a new record from the last one by it.
    [[nodiscard]] std::uint64_t records_output() const noexcept { return records_output_; }

private:
    /// set_counter for a counter out of order or one that needs room.
    void insert_counter(std::uint8_t index, std::uint16_t value);

    std::optional<spe_record_t>& output_;
    spe_record_t record_;
    bool has_content_ = false;
    std::uint64_t records_output_ = 0;
    context_source_t context_source_ = context_source_t::none;
    std::uint32_t context_value_ = 0;
};

}
