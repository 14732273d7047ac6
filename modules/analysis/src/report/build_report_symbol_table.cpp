/*
 * Turns profile metadata records into the metadata a report works with. Columns and counters are
 * moved across, then symbols are added in three groups: unknown image symbols, kernel symbols and
 * image symbols. Only the last group needs the function record maps, so the maps it will use are
 * collected first and handed to a read-ahead, which has to be finished before the look-ups begin.
 */
#include "analysis/report/build_report_symbol_table.hpp"

#include "analysis/report/records_read_ahead.hpp"

#include "core/assertion_failure.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane::analysis::report {

namespace {

// Falls back to the raw name when there is no unmangled one. The result refers into names and
// lives no longer than it does.
const std::string& display_name(const images::symbol_names_t& names)
{
    return names.unmangled_name.empty() ? names.name : names.unmangled_name;
}

// Resolves the record's image, then its function and its inlined subroutine within that image. A
// part marked unknown is added with an empty name, and the pointers found are passed along with
// the strings, so image_map has to outlive any use of them.
void add_image_symbol(raw_profile_metadata_t& result, const image_symbol_record_t& sym, const images::image_map_t& image_map)
{
    const images::function_record_map_t* functions_record_map = image_map.get_function_record_map(sym.image_uid);
    CORVANE_CHECK(functions_record_map != nullptr);
    const images::mapped_symbol_t* symbol = functions_record_map->find_symbol_by_uid(sym.symbol_uid);
    // A failed look-up is accepted only for the uid that means unknown; any other uid without a
    // symbol is inconsistent input.
    CORVANE_CHECK((symbol != nullptr) || (sym.symbol_uid == analysis::images::symbol_uid_t::unknown_symbol));
    const images::symbol_names_t* inlined_symbol = functions_record_map->find_inlined_subroutine(sym.inlined_subroutine_uid);
    CORVANE_CHECK((inlined_symbol != nullptr) ||
                  (sym.inlined_subroutine_uid == analysis::images::inlined_subroutine_uid_t::unknown_name));

    const std::string& image = functions_record_map->entry_name().empty() ? functions_record_map->image_name()
                                                                          : functions_record_map->entry_name();
    result.add_symbol(sym.uid, sym.inlined_into_uid, image, symbol != nullptr ? display_name(symbol->names) : std::string(),
                      inlined_symbol != nullptr ? display_name(*inlined_symbol) : std::string(),
                      report_symbol_records_t{functions_record_map, symbol, inlined_symbol});
}

/// The maps whose records the symbols' look-ups will decode, each once, in the order of their
/// first symbol.
std::vector<const images::function_record_map_t*> maps_to_read(const std::vector<image_symbol_record_t>& symbols,
                                                                 const images::image_map_t& image_map)
{
    std::vector<const images::function_record_map_t*> maps;
    std::unordered_set<images::image_instance_uid_t> seen;
    for (const image_symbol_record_t& sym : symbols) {
        // Neither a function nor an inlined subroutine to look up: no records are read for it.
        if (sym.symbol_uid == images::symbol_uid_t::unknown_symbol &&
            sym.inlined_subroutine_uid == images::inlined_subroutine_uid_t::unknown_name) {
            continue;
        }
        // An image is marked as seen before its map is fetched, so a look-up that throws or gives
        // null is not repeated for later symbols of the same image.
        if (!seen.insert(sym.image_uid).second) {
            continue;
        }
        const images::function_record_map_t* map = nullptr;
        try {
            map = image_map.get_function_record_map(sym.image_uid);
        }
        catch (...) {
            // Raised again by the symbol's own look-up, in its turn.
            continue;
        }
        if (map != nullptr) {
            maps.push_back(map);
        }
    }
    return maps;
}

}

raw_profile_metadata_t build_report_symbol_table(profile_metadata_records_t records,
                                                 const images::image_map_t& image_map,
                                                 executor_interface_t* executor)
{
    // The maps keep what their decoding threw for the look-ups below, which raise it in the order
    // a decoding on first use would have.
    records_read_ahead_t reading(maps_to_read(records.image_symbols, image_map), executor);

    raw_profile_metadata_t result;
    // Only these members are moved out; the symbol lists stay in records because the loops below
    // still read them.
    result.columns = std::move(records.columns);
    result.counters = std::move(records.counters);
    result.nesting_counter_columns = std::move(records.nesting_counter_columns);
    result.metric_sample_counter_uid = records.metric_sample_counter_uid;

    for (const profile::global_symbol_uid_t uid : records.unknown_image_symbols) {
        result.add_symbol(uid, uid, "", "", "");
    }
    for (kernel_symbol_record_t& record : records.kernel_symbols) {
        // A record with module "abc" gets the image "abc.ko"; one without a module belongs to the
        // kernel itself.
        std::string image = record.module.empty() ? std::string("kernel") : record.module + ".ko";
        result.add_symbol(record.uid, record.uid, std::move(image), std::move(record.name), "");
    }
    // The symbols above need no function records, so they can be added before the read-ahead is
    // finished; the ones below cannot.
    reading.finish();
    for (const image_symbol_record_t& record : records.image_symbols) {
        add_image_symbol(result, record, image_map);
    }
    return result;
}

}
