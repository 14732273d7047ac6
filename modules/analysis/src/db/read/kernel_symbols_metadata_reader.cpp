#include "analysis/db/read/kernel_symbols_metadata_reader.hpp"

#include "analysis/db/read/load_metadata_document.hpp"
#include "core/codec_error.hpp"
#include "core/parse_integer.hpp"
#include "core/xml/attribute_text.hpp"
#include "core/xml/for_each_child.hpp"

#include <tinyxml2.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::analysis::db::read {
namespace {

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

}

kernel_symbols_metadata_t read_kernel_symbols_metadata(const boost::filesystem::path& db_folder)
{
    static const std::string load_failure = "Could not load kernel symbols metadata";
    tinyxml2::XMLDocument document;
    if (!load_metadata_document(document, db_folder, "kernel-symbols.xml", load_failure)) {
        throw codec_exception_t(codec_error_t::invalid_db_metadata_file, load_failure);
    }
    const tinyxml2::XMLElement* const root = document.FirstChildElement("kallsyms");
    unsigned version = 0;
    if (root == nullptr || root->QueryUnsignedAttribute("version", &version) != tinyxml2::XML_SUCCESS || version != 1) {
        throw_invalid();
    }

    // vm elements that repeat an id add to the same machine.
    std::unordered_map<std::uint64_t, std::vector<kernel_symbol_t>> per_machine;
    xml::for_each_child(*root, "vm", [&](const tinyxml2::XMLElement& vm) {
        std::uint64_t id = 0;
        vm.QueryUnsigned64Attribute("id", &id);
        xml::for_each_child(vm, "symbol", [&](const tinyxml2::XMLElement& symbol) {
            per_machine[id].push_back(read_symbol(symbol));
        });
    });

    kernel_symbols_metadata_t metadata;
    for (auto& [vm, symbols] : per_machine) {
        metadata.insert_group(vm, std::move(symbols));
    }
    return metadata;
}

}
