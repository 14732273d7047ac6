/*
 * Prints rows of the compiled metric table as text, optionally for one counter set only. The set
 * of a row is taken from its key, and the same set is then used to turn the processor's event
 * numbers into mnemonics through the CPU table. The result tells the caller whether a row matched.
 */
#include "metric_table_command.hpp"

#include "analysis/metrics/metric_processors.hpp"
#include "analysis/metrics/metric_table.hpp"
#include "zqcformat/cpu_table.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace corvane::analysis::tools {

namespace {

constexpr std::string_view separator = "_metric_";

/// The mnemonic the counter set's events give the number, else the number itself.
std::string input_name(std::string_view counter_set, std::uint32_t code)
{
    for (const cpu_table::cpu_info_t& cpu : cpu_table::rows()) {
        if (cpu.counter_set != counter_set) {
            continue;
        }
        for (const cpu_table::pmu_event_info_t* event : cpu.counter_set_info.events) {
            if (event != nullptr && event->event_code == code && !event->mnemonic.empty()) {
                return std::string(event->mnemonic);
            }
        }
        // The first CPU with this counter set decides; later ones are not searched.
        break;
    }
    // The longest text, "0x" with eight digits and the final zero, takes 11 bytes.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", code);
    return hex;
}

}

bool print_metric_table(std::ostream& out, std::string_view counter_set)
{
    bool any = false;
    for (const metrics::metric_table_entry_t& row : metrics::metric_table_entries()) {
        // Key "abc_metric_x" gives set "abc". Without the separator, the whole key is the set.
        const std::string_view row_set = row.name.substr(0, row.name.find(separator));
        if (!counter_set.empty() && row_set != counter_set) {
            continue;
        }
        any = true;
        // A row without a known processor shows "?" and no inputs.
        const metrics::metric_processor_info_t* info = metrics::find_metric_processor(row.props);
        out << row.name << ' ' << (info != nullptr ? info->class_name : "?") << " group "
            << row.props->display_group << " slots " << row.consts->slots << " weights "
            << row.consts->frontend_mispredict_weight << ' ' << row.consts->backend_mispredict_weight << " inputs";
        if (info != nullptr) {
            if (info->uses_cycles) {
                out << " CYC";
            }
            for (const std::uint32_t code : info->events) {
                out << ' ' << input_name(row_set, code);
            }
        }
        out << '\n';
    }
    return any;
}

}
