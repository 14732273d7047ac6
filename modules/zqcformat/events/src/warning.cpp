/*
 * Maps each warning category and severity to its word through a switch. The words are string
 * literals, so the returned views stay valid for the whole run and need no owner. Warning events
 * carry raw numbers that are cast to these enums without a range check, so values without an
 * enumerator can arrive here and must still give a text.
 */
#include "zqcformat/events/warning.hpp"

namespace corvane::analysis {

std::string_view warning_category_text(warning_category_t category) noexcept
{
    // There is no default label, so a compiler that reports unhandled enumerators can point at a
    // newly added one. The numbers 7 and 18 have no enumerator and leave the switch for "unknown".
    switch (category) {
        case warning_category_t::incompatible_chart: return "incompatible_chart";
        case warning_category_t::incompatible_snippet: return "incompatible_snippet";
        case warning_category_t::power_chart_correlation: return "power_chart_correlation";
        case warning_category_t::session_processor: return "session_processor";
        case warning_category_t::development: return "development";
        case warning_category_t::energy_meter: return "energy_meter";
        case warning_category_t::pellux_protocol: return "pellux_protocol";
        case warning_category_t::annotate: return "annotate";
        case warning_category_t::database: return "database";
        case warning_category_t::threads: return "threads";
        case warning_category_t::elf_dwarf: return "elf_dwarf";
        case warning_category_t::live: return "live";
        case warning_category_t::counter_configuration: return "counter_configuration";
        case warning_category_t::corruption: return "corruption";
        case warning_category_t::opencl: return "opencl";
        case warning_category_t::misc: return "misc";
        case warning_category_t::cam: return "cam";
        case warning_category_t::retrieve_image: return "retrieve_image";
        case warning_category_t::pellux_setup: return "pellux_setup";
        case warning_category_t::brakkan_stm: return "brakkan_stm";
        case warning_category_t::brakkan_dwt: return "brakkan_dwt";
        case warning_category_t::nevrix: return "nevrix";
    }
    return "unknown";
}

std::string_view warning_severity_text(warning_severity_t severity) noexcept
{
    // A raw severity of 3 matches no case and also ends as "unknown".
    switch (severity) {
        case warning_severity_t::low: return "low";
        case warning_severity_t::medium: return "medium";
        case warning_severity_t::high: return "high";
    }
    return "unknown";
}

}
