#pragma once

#include "data-source/linux/kallsyms_modules_tracker.hpp"

#include <compare>
#include <cstdint>
#include <set>
#include <string>

namespace corvane::zqcformat::db {

/// The addresses of the kernel image (empty name) or of one module, as mapped into the idle
/// thread so that kernel addresses resolve to file offsets.
struct kernel_range_t {
    std::uint64_t start = 0;
    std::string name;
    std::uint64_t length = 0;

    friend auto operator<=>(const kernel_range_t&, const kernel_range_t&) = default;
};

/// The module ranges of the kernel symbols, each ending at its highest symbol. A range whose
/// highest symbol is text also covers that symbol's code: up to the next range's start, at most
/// 16 KiB. Ranges of no length are left out.
std::set<kernel_range_t> make_kernel_ranges(const ds::lnx::kallsyms_modules_tracker_t::ranges_t& modules);

}
