/*
 * Searches the CPU table by id or by name, with linear scans that return the first matching row or
 * null. The returned pointers refer to rows of the table itself.
 */
#include "zqcformat/cpu_table.hpp"

#include <algorithm>

namespace corvane::cpu_table {

bool is_shared_counter_set(std::string_view counter_set) noexcept
{
    const auto shared = shared_counter_sets();
    return std::find(shared.begin(), shared.end(), counter_set) != shared.end();
}

const cpu_info_t* find_by_cpuid(std::uint32_t cpuid) noexcept
{
    for (const auto& row : rows()) {
        if (std::find(row.cpu_ids.begin(), row.cpu_ids.end(), cpuid) != row.cpu_ids.end()) {
            return &row;
        }
    }
    return nullptr;
}

const cpu_info_t* find_by_name(std::string_view name) noexcept
{
    if (name.empty()) {
        return nullptr;
    }
    const auto table = rows();
    // Two passes, so that an exact cpu_name in a late row beats an equal display_name in an
    // earlier one.
    for (const auto& row : table) {
        if (row.cpu_name == name) {
            return &row;
        }
    }
    for (const auto& row : table) {
        if (row.display_name == name) {
            return &row;
        }
    }
    return nullptr;
}

}
