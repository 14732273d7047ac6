#include "analysis/report/build_report_symbol_table.hpp"

#include "core/assertion_failure.hpp"

#include <utility>

namespace corvane::analysis::report {

namespace {

const std::string& display_name(const images::symbol_names_t& names)
{
    return names.unmangled_name.empty() ? names.name : names.unmangled_name;
}

void add_image_symbol(raw_profile_metadata_t& result, const image_symbol_record_t& sym, const images::image_map_t& image_map)
{
    const images::function_record_map_t* functions_record_map = image_map.get_function_record_map(sym.image_uid);
    CORVANE_CHECK(functions_record_map != nullptr);
    const images::mapped_symbol_t* symbol = functions_record_map->find_symbol_by_uid(sym.symbol_uid);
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

}

raw_profile_metadata_t build_report_symbol_table(profile_metadata_records_t records, const images::image_map_t& image_map)
{
    raw_profile_metadata_t result;
    result.columns = std::move(records.columns);
    result.counters = std::move(records.counters);
    result.nesting_counter_columns = std::move(records.nesting_counter_columns);
    result.metric_sample_counter_uid = records.metric_sample_counter_uid;

    for (const profile::global_symbol_uid_t uid : records.unknown_image_symbols) {
        result.add_symbol(uid, uid, "", "", "");
    }
    for (kernel_symbol_record_t& record : records.kernel_symbols) {
        std::string image = record.module.empty() ? std::string("kernel") : record.module + ".ko";
        result.add_symbol(record.uid, record.uid, std::move(image), std::move(record.name), "");
    }
    for (const image_symbol_record_t& record : records.image_symbols) {
        add_image_symbol(result, record, image_map);
    }
    return result;
}

}
