#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::analysis::db {

/// A kernel symbol as the kernel symbol table holds it: its module and name lie one after the
/// other in storage the table keeps, so that a hundred thousand symbols need no allocation each.
/// Left unset by default construction, so that a table's slots need no clearing before each is
/// filled once.
class kernel_symbol_entry_t {
public:
    kernel_symbol_entry_t() = default;
    /// texts holds the module, then at once the name.
    kernel_symbol_entry_t(const char* texts, std::size_t module_size, std::size_t name_size, std::uint64_t address,
                          char type) noexcept
        : address(address), type(type), texts_(texts), module_size_(module_size), name_size_(name_size)
    {
    }

    /// The module in whose square brackets kallsyms listed the symbol; empty for the kernel image.
    std::string_view module() const noexcept { return {texts_, module_size_}; }
    std::string_view name() const noexcept { return {texts_ + module_size_, name_size_}; }

    std::uint64_t address;
    /// The kallsyms type letter: 'T', 't', 'W' or 'w' once read back.
    char type;

    /// Equal texts are equal wherever they are stored.
    friend bool operator==(const kernel_symbol_entry_t& a, const kernel_symbol_entry_t& b) noexcept
    {
        return a.address == b.address && a.type == b.type && a.module() == b.module() && a.name() == b.name();
    }

private:
    const char* texts_;
    std::size_t module_size_;
    std::size_t name_size_;
};

}
