#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace corvane::ds::lnx {

/// The addresses one module's symbols cover, as far as its kallsyms lines show them.
struct kallsyms_module_range_t {
    std::uint64_t lowest = 0;
    std::uint64_t highest = 0;
    /// The type letter of the symbol at the highest address.
    char type = 0;

    friend bool operator==(const kallsyms_module_range_t&, const kallsyms_module_range_t&) = default;
};

/// Address range per kernel module (the empty name is the kernel itself), grown by every symbol
/// that is not absolute.
class kallsyms_modules_tracker_t {
public:
    using ranges_t = std::map<std::string, kallsyms_module_range_t, std::less<>>;

    /// Opens the module's range at the address, or widens it; absolute symbols ('A', 'a') carry
    /// no address of the module and are ignored.
    void add(std::string_view module, std::uint64_t address, char type);

    const ranges_t& ranges() const noexcept { return ranges_; }

private:
    ranges_t ranges_;
};

}
