#include "analysis/db/read/kernel_symbols_metadata_reader.hpp"

#include "analysis/db/read/load_metadata_document.hpp"
#include "core/codec_error.hpp"
#include "core/parse_integer.hpp"
#include "core/xml/attribute_text.hpp"
#include "core/xml/for_each_child.hpp"

#include <tinyxml2.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::analysis::db::read {
namespace {

using per_machine_t = std::unordered_map<std::uint64_t, std::vector<kernel_symbol_t>>;

[[noreturn]] void throw_invalid()
{
    throw codec_exception_t(codec_error_t::invalid_db_metadata_file, "invalid kernel symbols metadata");
}

kernel_symbol_t read_symbol(const tinyxml2::XMLElement& element)
{
    const std::string_view name = xml::attribute_text(element, "name");
    const std::string_view type = xml::attribute_text(element, "type");
    const std::string_view address = xml::attribute_text(element, "address");
    if (name.empty() || address.empty() || type.size() != 1 || !is_kept_kernel_symbol_type(type[0])) {
        throw_invalid();
    }
    kernel_symbol_t symbol;
    symbol.module = xml::attribute_text(element, "module");
    symbol.name = name;
    symbol.type = type[0];
    symbol.address = parse_integer(address, 0);
    return symbol;
}

/// Reads the file in the one form the writer gives it, without building a document: the
/// declaration, the root, then machines of symbols whose attributes come in the written order.
/// Anything else (other spacing or order, comments, other entities, a carriage return the XML
/// library would turn into a newline, a value the document reader refuses) gives none, and the
/// document reader decides.
class written_form_reader_t {
public:
    explicit written_form_reader_t(std::string_view bytes) : rest_(bytes) {}

    /// The symbols of each machine, in file order.
    std::optional<per_machine_t> read()
    {
        per_machine_t per_machine;
        std::uint64_t machine = 0;
        // As in the document, a machine without symbols has no group.
        std::vector<kernel_symbol_t>* symbols = nullptr;
        const bool read = read_symbols([&](std::uint64_t id, kernel_symbol_t& symbol) {
            if (symbols == nullptr || id != machine) {
                machine = id;
                symbols = &per_machine[id];
                // No symbol is written in fewer bytes; the list then never moves its symbols.
                symbols->reserve(symbols->size() + rest_.size() / shortest_symbol.size() + 1);
            }
            symbols->push_back(std::move(symbol));
            return true;
        });
        if (!read) {
            return std::nullopt;
        }
        return per_machine;
    }

    /// The file as the writer gives it, one machine whose symbols come in ascending address
    /// order: each symbol goes straight into its slot of the machine's address map, without a
    /// list to sort and lay out first. None for any other file.
    std::optional<kernel_symbols_metadata_t> read_sorted_machine()
    {
        // Each symbol is one element, and the file has five more; names hold no '<' in this form.
        const auto elements = static_cast<std::uint64_t>(std::count(rest_.begin(), rest_.end(), '<'));
        if (elements <= 5) {
            return std::nullopt;
        }
        kernel_symbols_metadata_t::map_t::group_builder_t builder(elements - 5);
        std::optional<std::uint64_t> machine;
        const bool read = read_symbols([&](std::uint64_t id, kernel_symbol_t& symbol) {
            if (machine.value_or(id) != id) {
                return false;
            }
            machine = id;
            return builder.add(symbol.address, symbol);
        });
        if (!read || !machine || !builder.complete()) {
            return std::nullopt;
        }
        kernel_symbols_metadata_t metadata;
        metadata.insert_sorted_group(*machine, std::move(builder));
        return metadata;
    }

private:
    /// Hands each symbol with its machine to add, which may refuse it; false when add refused one
    /// or the file is not in the written form.
    template <typename add_t>
    bool read_symbols(add_t add)
    {
        if (!skip(R"(<?xml version="1.0" encoding="UTF-8"?><kallsyms version="1">)")) {
            return false;
        }
        while (skip("<vm id=\"")) {
            std::uint64_t id = 0;
            if (!read_decimal(id) || !skip("\"")) {
                return false;
            }
            if (skip("/>")) {
                continue;
            }
            if (!skip(">")) {
                return false;
            }
            while (skip("<symbol ")) {
                kernel_symbol_t symbol;
                if (skip("module=\"") && !(read_value(symbol.module) && skip(" "))) {
                    return false;
                }
                if (!skip("name=\"") || !read_value(symbol.name) || symbol.name.empty() || !skip(" type=\"")
                    || rest_.size() < 2 || !is_kept_kernel_symbol_type(rest_[0]) || rest_[1] != '"') {
                    return false;
                }
                symbol.type = rest_[0];
                rest_.remove_prefix(2);
                if (!skip(" address=\"0x") || !read_hexadecimal(symbol.address) || !skip("\"/>")) {
                    return false;
                }
                if (!add(id, symbol)) {
                    return false;
                }
            }
            if (!skip("</vm>")) {
                return false;
            }
        }
        return skip("</kallsyms>") && rest_.empty();
    }

    bool skip(std::string_view text) noexcept
    {
        if (rest_.substr(0, text.size()) != text) {
            return false;
        }
        rest_.remove_prefix(text.size());
        return true;
    }

    /// Up to 19 digits, which no 64-bit number overflows.
    bool read_decimal(std::uint64_t& value) noexcept
    {
        std::size_t n = 0;
        for (value = 0; n < rest_.size() && n < 19 && rest_[n] >= '0' && rest_[n] <= '9'; ++n) {
            value = value * 10 + static_cast<std::uint64_t>(rest_[n] - '0');
        }
        rest_.remove_prefix(n);
        return n > 0 && (rest_.empty() || rest_[0] < '0' || rest_[0] > '9');
    }

    /// 1 to 16 lower-case digits, as the writer gives them.
    bool read_hexadecimal(std::uint64_t& value) noexcept
    {
        std::size_t n = 0;
        for (value = 0; n < rest_.size() && n < 16; ++n) {
            const char c = rest_[n];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) {
                break;
            }
            value = value * 16 + static_cast<std::uint64_t>(digit);
        }
        rest_.remove_prefix(n);
        return n > 0 && (rest_.empty() || rest_[0] == '"');
    }

    /// An attribute value up to its closing quote, with the writer's five entities.
    bool read_value(std::string& value)
    {
        static constexpr std::pair<std::string_view, char> entities[] = {
            {"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
        value.clear();
        for (;;) {
            const std::size_t stop = rest_.find_first_of("\"&<>'\r");
            if (stop == std::string_view::npos) {
                return false;
            }
            value.append(rest_.substr(0, stop));
            rest_.remove_prefix(stop);
            if (rest_[0] == '"') {
                rest_.remove_prefix(1);
                return true;
            }
            if (rest_[0] != '&') {
                return false;
            }
            bool known = false;
            for (const auto& [entity, character] : entities) {
                if (skip(entity)) {
                    value += character;
                    known = true;
                    break;
                }
            }
            if (!known) {
                return false;
            }
        }
    }

    static constexpr std::string_view shortest_symbol = R"(name="x" type="t" address="0x0"/>)";

    std::string_view rest_;
};

per_machine_t read_document(std::string_view bytes, const boost::filesystem::path& db_folder,
                            const std::string& load_failure)
{
    tinyxml2::XMLDocument document;
    parse_metadata_bytes(document, bytes, db_folder, "kernel-symbols.xml", load_failure);
    const tinyxml2::XMLElement* const root = document.FirstChildElement("kallsyms");
    unsigned version = 0;
    if (root == nullptr || root->QueryUnsignedAttribute("version", &version) != tinyxml2::XML_SUCCESS || version != 1) {
        throw_invalid();
    }

    // vm elements that repeat an id add to the same machine.
    per_machine_t per_machine;
    xml::for_each_child(*root, "vm", [&](const tinyxml2::XMLElement& vm) {
        std::uint64_t id = 0;
        vm.QueryUnsigned64Attribute("id", &id);
        xml::for_each_child(vm, "symbol", [&](const tinyxml2::XMLElement& symbol) {
            per_machine[id].push_back(read_symbol(symbol));
        });
    });
    return per_machine;
}

}

kernel_symbols_metadata_t read_kernel_symbols_metadata(const boost::filesystem::path& db_folder)
{
    static const std::string load_failure = "Could not load kernel symbols metadata";
    metadata_bytes_t bytes;
    if (!read_metadata_bytes(bytes, db_folder, "kernel-symbols.xml", load_failure)) {
        throw codec_exception_t(codec_error_t::invalid_db_metadata_file, load_failure);
    }
    if (std::optional<kernel_symbols_metadata_t> sorted = written_form_reader_t(bytes.view()).read_sorted_machine()) {
        return std::move(*sorted);
    }
    std::optional<per_machine_t> per_machine = written_form_reader_t(bytes.view()).read();
    if (!per_machine) {
        per_machine = read_document(bytes.view(), db_folder, load_failure);
    }
    kernel_symbols_metadata_t metadata;
    for (auto& [vm, symbols] : *per_machine) {
        metadata.insert_group(vm, std::move(symbols));
    }
    return metadata;
}

}
