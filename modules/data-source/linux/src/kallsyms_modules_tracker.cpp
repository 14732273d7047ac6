/*
 * Keeps the lowest and highest address per module; a symbol moves at most one end.
 */
#include "data-source/linux/kallsyms_modules_tracker.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::ds::lnx {

void kallsyms_modules_tracker_t::add(std::string_view module, std::uint64_t address, char type)
{
    if (type == 'A' || type == 'a') {
        return;
    }
    // The map's transparent comparison looks up the view without building a string.
    const auto found = ranges_.find(module);
    if (found == ranges_.end()) {
        const bool inserted = ranges_.emplace(std::string(module), kallsyms_module_range_t {address, address, type}).second;
        CORVANE_CHECK(inserted);
        return;
    }
    kallsyms_module_range_t& range = found->second;
    if (address < range.lowest) {
        range.lowest = address;
    }
    else if (address > range.highest) {
        // A symbol at the same highest address does not replace the letter.
        range.highest = address;
        range.type = type;
    }
}

}
