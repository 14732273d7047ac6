#include "data-source/spe/spe_record_builder.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <utility>

namespace corvane::ds::spe {

void spe_record_builder_t::set_counter(std::uint8_t index, std::uint16_t value)
{
    auto& counters = record_.counters;
    const auto it = std::lower_bound(counters.begin(), counters.end(), index,
                                     [](const auto& counter, std::uint8_t i) { return counter.index < i; });
    const bool inserted = it == counters.end() || it->index != index;
    CORVANE_CHECK(inserted);
    counters.insert(it, {index, value});
    has_content_ = true;
}

void spe_record_builder_t::set_events(std::uint64_t events)
{
    record_.events = events;
    record_.present |= spe_events_present;
    has_content_ = true;
}

void spe_record_builder_t::set_data_source(std::uint16_t data_source)
{
    record_.data_source = data_source;
    record_.present |= spe_data_source_present;
    has_content_ = true;
}

void spe_record_builder_t::set_operation(std::uint8_t operation_class, std::uint8_t subclass)
{
    record_.operation_class = operation_class;
    record_.operation_subclass = subclass;
    record_.present |= spe_operation_present;
    has_content_ = true;
}

void spe_record_builder_t::set_pc(std::uint64_t pc)
{
    record_.pc = pc;
    has_content_ = true;
}

void spe_record_builder_t::set_timestamp(std::uint64_t timestamp)
{
    record_.timestamp = timestamp;
    has_content_ = true;
}

void spe_record_builder_t::set_context_el1(std::uint32_t value)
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

void spe_record_builder_t::set_context_el2(std::uint32_t value)
{
    context_source_ = context_source_t::el2;
    context_value_ = value;
    has_content_ = true;
}

void spe_record_builder_t::finish_record()
{
    if (!has_content_) {
        return;
    }
    switch (context_source_) {
    case context_source_t::none:
        record_.context_id.reset();
        break;
    case context_source_t::el1:
    case context_source_t::el2:
        record_.context_id = context_value_;
        break;
    default:
        CORVANE_FAIL("invlaid context_idr_source_t");
    }
    output_ = std::move(record_);
    reset();
}

void spe_record_builder_t::reset() noexcept
{
    record_ = spe_record_t{};
    has_content_ = false;
    context_source_ = context_source_t::none;
    context_value_ = 0;
}

}
