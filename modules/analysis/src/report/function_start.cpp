/*
 * Finds where a function starts in its image and which source line lies there. A uid goes through
 * function_with_image_symbol first, because function_start dereferences both records without a
 * check.
 */
#include "function_start.hpp"

#include "analysis/images/function_record_map.hpp"
#include "analysis/images/mapped_symbol.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::analysis::report {

const report_symbol_t* function_with_image_symbol(const raw_profile_metadata_t& metadata,
                                                  profile::global_symbol_uid_t function)
{
    const report_symbol_t* symbol = metadata.find_symbol(function);
    // Both records must be set, and one non-empty text out of the three is enough to count as a
    // name.
    if (symbol == nullptr || symbol->image_record == nullptr || symbol->symbol_record == nullptr
        || (symbol->image.empty() && symbol->symbol.empty() && symbol->inlined_from.empty())) {
        return nullptr;
    }
    return symbol;
}

function_start_t function_start(const report_symbol_t& symbol)
{
    const images::function_record_map_t& image = *symbol.image_record;
    const images::mapped_symbol_t& mapped = *symbol.symbol_record;
    const images::symbol_lookup_t lookup = image.find_symbol_by_address(mapped.address);
    function_start_t start;
    start.position = lookup.symbol != nullptr ? lookup.offset : mapped.address;
    const images::image_region_t* region = image.find_region(mapped, start.position);
    CORVANE_CHECK(region != nullptr);
    // Runs are looked up relative to the region: position 0x1040 in a region that starts at 0x1000
    // asks for 0x40. A source uid of 0 leaves the line unset.
    if (const auto run = region->find_source_line_run(start.position - region->start); run && run->source_file_uid != 0) {
        start.line = std::make_pair(run->source_file_uid, run->line_no);
    }
    return start;
}

}
