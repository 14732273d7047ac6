#include "data-source/spe/spe_record_builder.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <utility>

namespace corvane::ds::spe {

void spe_record_builder_t::insert_counter(std::uint8_t index, std::uint16_t value)
{
    auto& counters = record_.counters;
    const auto it = std::lower_bound(counters.begin(), counters.end(), index,
                                     [](const auto& counter, std::uint8_t i) { return counter.index < i; });
    const bool inserted = it == counters.end() || it->index != index;
    CORVANE_CHECK(inserted);
    counters.insert(it, {index, value});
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
    // Copied, not moved: the builder keeps its counter storage for the next record, so a record
    // costs at most the one allocation of its copy instead of one per growth of the counters.
    if (output_) {
        *output_ = record_;
    }
    else {
        output_.emplace(record_);
    }
    ++records_output_;
    reset();
}

void spe_record_builder_t::reset() noexcept
{
    // Starts afresh but keeps the counters' storage.
    auto counters = std::move(record_.counters);
    counters.clear();
    record_ = spe_record_t{};
    record_.counters = std::move(counters);
    has_content_ = false;
    context_source_ = context_source_t::none;
    context_value_ = 0;
}

}
