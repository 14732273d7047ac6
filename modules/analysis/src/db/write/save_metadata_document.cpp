#include "analysis/db/write/save_metadata_document.hpp"

#include "analysis/db/write/metadata_file_writer.hpp"

#include <tinyxml2.h>

#include <cstddef>

namespace corvane::analysis::db::write {

void save_metadata_document(tinyxml2::XMLDocument& document, const boost::filesystem::path& db_folder,
                            std::string_view file_name)
{
    document.InsertFirstChild(document.NewDeclaration(R"(xml version="1.0" encoding="UTF-8")"));
    tinyxml2::XMLPrinter printer(nullptr, /*compact=*/true);
    document.Print(&printer);
    // CStrSize counts the terminating NUL, which is not part of the file.
    const auto size = static_cast<std::size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
    // The file is written by our own writer: the XML library's file saving ignores write errors,
    // so a full disk would leave a truncated file behind a reported success.
    metadata_file_writer_t file(db_folder, file_name);
    file.append(std::string_view(printer.CStr(), size));
    file.finish();
}

}
