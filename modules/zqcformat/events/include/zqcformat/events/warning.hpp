#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::analysis {

/// What a capture warning is about. The values are stable: warnings.xml and the tools reading it
/// know them by number as much as by text.
enum class warning_category_t : std::int32_t {
    incompatible_chart = 0,
    incompatible_snippet = 1,
    power_chart_correlation = 2,
    session_processor = 3,
    development = 4,
    energy_meter = 5,
    pellux_protocol = 6,
    annotate = 8,
    database = 9,
    threads = 10,
    elf_dwarf = 11,
    live = 12,
    counter_configuration = 13,
    corruption = 14,
    opencl = 15,
    misc = 16,
    cam = 17,
    retrieve_image = 19,
    pellux_setup = 20,
    brakkan_stm = 21,
    brakkan_dwt = 22,
    nevrix = 23,
};

enum class warning_severity_t : std::int32_t {
    low = 0,
    medium = 1,
    high = 2,
};

/// A data-quality warning of a capture.
struct warning_t {
    std::string title;
    warning_category_t category = warning_category_t::misc;
    warning_severity_t severity = warning_severity_t::low;
    std::string text;

    friend bool operator==(const warning_t&, const warning_t&) = default;
};

/// The category's word in warnings.xml; "unknown" for a value without one.
std::string_view warning_category_text(warning_category_t category) noexcept;

/// The severity's word in warnings.xml; "unknown" for a value without one.
std::string_view warning_severity_text(warning_severity_t severity) noexcept;

}
