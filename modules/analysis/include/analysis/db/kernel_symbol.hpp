#pragma once

#include <cstdint>
#include <string>

namespace corvane::analysis::db {

/// One text symbol of the kernel or of a loaded module, as the capture's kallsyms listed it.
struct kernel_symbol_t {
    /// The module in whose square brackets kallsyms listed the symbol; empty for the kernel image.
    std::string module;
    std::string name;
    std::uint64_t address = 0;
    /// The kallsyms type letter: 'T', 't', 'W' or 'w' once read back.
    char type = 0;

    friend bool operator==(const kernel_symbol_t&, const kernel_symbol_t&) = default;
};

/// Whether a kallsyms type letter marks code ("T"/"W" in either case), the only symbols kept.
constexpr bool is_kept_kernel_symbol_type(char type) noexcept
{
    const char upper = static_cast<char>(type & ~0x20);
    return upper == 'T' || upper == 'W';
}

}
