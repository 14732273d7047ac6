#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

/// The CPU types this program knows, compiled from data/device_tables.xml. Read-only: every
/// pointer a lookup returns stays valid for the life of the process.
namespace corvane::cpu_table {

/// One built-in PMU event description.
struct pmu_event_info_t {
    /// Full counter name of a fixed counter (the cycle counter: "<counter set>_ccnt"); empty
    /// for programmable events.
    std::string_view counter_name;
    std::string_view title;
    std::string_view name;
    std::string_view units;
    std::string_view description;
    std::optional<std::uint64_t> event_code;
    double multiplier = 1.0;
    /// The architecture's mnemonic of the event number; empty for the cycle counter and for
    /// implementation-defined numbers.
    std::string_view mnemonic;
};

/// The events one counter set offers, in a fixed order.
struct counter_set_info_t {
    std::string_view name;
    std::span<const pmu_event_info_t* const> events;
};

/// One known CPU type.
struct cpu_info_t {
    /// Unique; the prefix of the type's counter names.
    std::string_view cpu_name;
    /// The counter set the type's PMU offers; derived designs share their parent's.
    std::string_view counter_set;
    std::string_view display_name;
    /// 20-bit ids: implementer code in bits 12-19, part number in bits 0-11.
    std::span<const std::uint32_t> cpu_ids;
    const counter_set_info_t& counter_set_info;
};

/// Every row, in table order (the order in which lookups search).
std::span<const cpu_info_t> rows() noexcept;

/// The counter sets that more than one row names.
std::span<const std::string_view> shared_counter_sets() noexcept;

bool is_shared_counter_set(std::string_view counter_set) noexcept;

/// The first row whose ids hold exactly this id (no masking), or null.
const cpu_info_t* find_by_cpuid(std::uint32_t cpuid) noexcept;

/// Null for empty text; else the first row with this cpu_name, else the first with this
/// display_name (exact, case-sensitive), else null.
const cpu_info_t* find_by_name(std::string_view name) noexcept;

}
