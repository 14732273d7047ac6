#include "zqcformat/pass_two/kernel_range.hpp"

#include <algorithm>
#include <cstdint>

namespace corvane::zqcformat::db {
namespace {

// The most the code of a module's last text symbol is taken to cover.
constexpr std::uint64_t max_text_tail = 16'384;

}

std::set<kernel_range_t> make_kernel_ranges(const ds::lnx::kallsyms_modules_tracker_t::ranges_t& modules)
{
    std::set<std::uint64_t> starts;
    for (const auto& module : modules) {
        starts.insert(module.second.lowest);
    }
    std::set<kernel_range_t> ranges;
    for (const auto& [name, range] : modules) {
        const std::uint64_t start = range.lowest;
        std::uint64_t end = range.highest;
        if (range.type == 'T' || range.type == 't') {
            const auto above = starts.upper_bound(start);
            const std::uint64_t next = above == starts.end() ? 0 : *above;
            // Unsigned: without a higher range, or one starting below the end, the gap wraps
            // to a large value and the tail is the most it can be.
            end += std::min(next - end, max_text_tail);
        }
        if (end - start != 0) {
            ranges.insert({start, name, end - start});
        }
    }
    return ranges;
}

}
