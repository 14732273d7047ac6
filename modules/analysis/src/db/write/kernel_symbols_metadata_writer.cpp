#include "analysis/db/write/kernel_symbols_metadata_writer.hpp"

#include "analysis/db/write/save_metadata_document.hpp"

#include <tinyxml2.h>

#include <cinttypes>
#include <cstdio>

namespace corvane::analysis::db::write {

void write_kernel_symbols_metadata(std::span<const kernel_symbol_t> symbols, const boost::filesystem::path& db_folder)
{
    tinyxml2::XMLDocument document;
    auto* const root = document.NewElement("kallsyms");
    document.InsertEndChild(root);
    char text[32];
    std::snprintf(text, sizeof text, "%d", 1);
    root->SetAttribute("version", text);

    // The file only ever holds the primary machine's symbols.
    auto* const vm = document.NewElement("vm");
    root->InsertEndChild(vm);
    std::snprintf(text, sizeof text, "%llu", 0ULL);
    vm->SetAttribute("id", text);

    for (const kernel_symbol_t& symbol : symbols) {
        if (!is_kept_kernel_symbol_type(symbol.type)) {
            continue;
        }
        auto* const element = document.NewElement("symbol");
        vm->InsertEndChild(element);
        if (!symbol.module.empty()) {
            element->SetAttribute("module", symbol.module.c_str());
        }
        element->SetAttribute("name", symbol.name.c_str());
        std::snprintf(text, sizeof text, "%c", symbol.type);
        element->SetAttribute("type", text);
        std::snprintf(text, sizeof text, "0x%" PRIx64, symbol.address);
        element->SetAttribute("address", text);
    }
    save_metadata_document(document, db_folder, "kernel-symbols.xml");
}

}
