#include "analysis/db/write/kernel_symbols_metadata_writer.hpp"

#include "analysis/db/write/metadata_file_writer.hpp"
#include "core/assertion_failure.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

std::string_view module_of(const kernel_symbol_t& symbol) noexcept
{
    return symbol.module;
}

std::string_view name_of(const kernel_symbol_t& symbol) noexcept
{
    return symbol.name;
}

std::string_view module_of(const kernel_symbol_entry_t& symbol) noexcept
{
    return symbol.module();
}

std::string_view name_of(const kernel_symbol_entry_t& symbol) noexcept
{
    return symbol.name();
}

/// `" type="T" address="0x..."/>` with the address in lower-case hexadecimal without leading
/// zeros, as printf's %x gives it, written into out: a kernel's symbols are too many for printf.
std::string_view symbol_tail(char type, std::uint64_t address, std::array<char, 48>& out) noexcept
{
    static constexpr std::string_view type_start = "\" type=\"";
    static constexpr std::string_view address_start = "\" address=\"0x";
    static constexpr std::string_view end = "\"/>";
    char* at = std::copy(type_start.begin(), type_start.end(), out.data());
    *at++ = type;
    at = std::copy(address_start.begin(), address_start.end(), at);
    const int digits = address == 0 ? 1 : (67 - std::countl_zero(address)) / 4;
    for (int i = digits - 1; i >= 0; --i) {
        *at++ = "0123456789abcdef"[(address >> (4 * i)) & 0xf];
    }
    at = std::copy(end.begin(), end.end(), at);
    return std::string_view(out.data(), static_cast<std::size_t>(at - out.data()));
}

// A kernel lists a hundred thousand symbols and more: they are written as they come, in the bytes
// the XML library's compact printer gives for the document of the same content.
template <typename symbol_t>
void write_symbols(std::span<const symbol_t> symbols, const boost::filesystem::path& db_folder)
{
    metadata_file_writer_t file(db_folder, "kernel-symbols.xml");
    // The file only ever holds the primary machine's symbols.
    file.append(R"(<?xml version="1.0" encoding="UTF-8"?><kallsyms version="1"><vm id="0")");
    bool empty = true;
    std::array<char, 48> tail;
    for (const symbol_t& symbol : symbols) {
        if (!is_kept_kernel_symbol_type(symbol.type)) {
            continue;
        }
        if (empty) {
            file.append(">");
            empty = false;
        }
        file.append("<symbol ");
        if (const std::string_view module = module_of(symbol); !module.empty()) {
            file.append("module=\"");
            file.append_attribute_value(module);
            file.append("\" ");
        }
        file.append("name=\"");
        file.append_attribute_value(name_of(symbol));
        file.append(symbol_tail(symbol.type, symbol.address, tail));
    }
    file.append(empty ? "/></kallsyms>" : "</vm></kallsyms>");
    file.finish();
}

/// Whether texts read back from the file as they are.
bool read_back_unchanged(std::string_view texts) noexcept
{
    return std::memchr(texts.data(), '\0', texts.size()) == nullptr && std::memchr(texts.data(), '\r', texts.size()) == nullptr;
}

/// Copies the symbol's module and name to out, which moves past them, as an entry of the table.
kernel_symbol_entry_t copied_entry(const kernel_symbol_entry_t& symbol, char*& out) noexcept
{
    const std::string_view module = symbol.module();
    const std::string_view name = symbol.name();
    char* const texts = out;
    if (!module.empty()) {
        std::memcpy(out, module.data(), module.size());
    }
    std::memcpy(out + module.size(), name.data(), name.size());
    out += module.size() + name.size();
    return kernel_symbol_entry_t(texts, module.size(), name.size(), symbol.address, symbol.type);
}

}

void write_kernel_symbols_metadata(std::span<const kernel_symbol_t> symbols, const boost::filesystem::path& db_folder)
{
    write_symbols(symbols, db_folder);
}

void write_kernel_symbols_metadata(std::span<const kernel_symbol_entry_t> symbols,
                                   const boost::filesystem::path& db_folder)
{
    write_symbols(symbols, db_folder);
}

std::optional<kernel_symbols_metadata_t> kernel_symbols_read_back(std::span<const kernel_symbol_entry_t> symbols)
{
    std::uint64_t kept = 0;
    std::size_t text_size = 0;
    bool ascending = true;
    std::uint64_t last_address = 0;
    for (const kernel_symbol_entry_t& symbol : symbols) {
        if (!is_kept_kernel_symbol_type(symbol.type)) {
            continue;
        }
        if (symbol.name().empty()) {
            return std::nullopt;
        }
        ascending = ascending && (kept == 0 || symbol.address >= last_address);
        last_address = symbol.address;
        ++kept;
        text_size += symbol.module().size() + symbol.name().size();
    }
    kernel_symbols_metadata_t metadata;
    // As in the file, a machine without symbols has no group.
    if (kept == 0) {
        return metadata;
    }
    auto texts = std::make_unique_for_overwrite<char[]>(text_size);
    char* out = texts.get();
    // The texts are checked once copied, all in one run.
    const std::string_view copied(texts.get(), text_size);
    // Kallsyms lists most kernels in address order: each symbol then goes straight into its slot,
    // as the file's reader lays them, without a sorted copy first.
    if (ascending) {
        kernel_symbols_metadata_t::map_t::group_builder_t builder(kept);
        for (const kernel_symbol_entry_t& symbol : symbols) {
            if (is_kept_kernel_symbol_type(symbol.type)) {
                kernel_symbol_entry_t entry = copied_entry(symbol, out);
                const bool added = builder.add(entry.address, entry);
                CORVANE_CHECK(added);
            }
        }
        if (!read_back_unchanged(copied)) {
            return std::nullopt;
        }
        metadata.keep_texts(std::move(texts));
        metadata.insert_sorted_group(0, std::move(builder));
        return metadata;
    }
    std::vector<kernel_symbol_entry_t> entries;
    entries.reserve(kept);
    for (const kernel_symbol_entry_t& symbol : symbols) {
        if (is_kept_kernel_symbol_type(symbol.type)) {
            entries.push_back(copied_entry(symbol, out));
        }
    }
    if (!read_back_unchanged(copied)) {
        return std::nullopt;
    }
    metadata.keep_texts(std::move(texts));
    metadata.insert_entries(0, std::move(entries));
    return metadata;
}

}
