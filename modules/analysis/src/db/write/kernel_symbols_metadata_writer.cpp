#include "analysis/db/write/kernel_symbols_metadata_writer.hpp"

#include "analysis/db/write/metadata_file_writer.hpp"

#include <cinttypes>
#include <cstdio>

namespace corvane::analysis::db::write {

// A kernel lists a hundred thousand symbols and more: they are written as they come, in the bytes
// the XML library's compact printer gives for the document of the same content.
void write_kernel_symbols_metadata(std::span<const kernel_symbol_t> symbols, const boost::filesystem::path& db_folder)
{
    metadata_file_writer_t file(db_folder, "kernel-symbols.xml");
    // The file only ever holds the primary machine's symbols.
    file.append(R"(<?xml version="1.0" encoding="UTF-8"?><kallsyms version="1"><vm id="0")");
    bool empty = true;
    for (const kernel_symbol_t& symbol : symbols) {
        if (!is_kept_kernel_symbol_type(symbol.type)) {
            continue;
        }
        if (empty) {
            file.append(">");
            empty = false;
        }
        file.append("<symbol ");
        if (!symbol.module.empty()) {
            file.append("module=\"");
            file.append_attribute_value(symbol.module);
            file.append("\" ");
        }
        file.append("name=\"");
        file.append_attribute_value(symbol.name);
        char tail[48];
        const int n = std::snprintf(tail, sizeof tail, "\" type=\"%c\" address=\"0x%" PRIx64 "\"/>", symbol.type,
                                    symbol.address);
        file.append(std::string_view(tail, static_cast<std::size_t>(n)));
    }
    file.append(empty ? "/></kallsyms>" : "</vm></kallsyms>");
    file.finish();
}

}
