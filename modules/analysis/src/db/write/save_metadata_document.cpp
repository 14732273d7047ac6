#include "analysis/db/write/save_metadata_document.hpp"

#include "core/codec_error.hpp"

#include <tinyxml2.h>

#include <string>

namespace corvane::analysis::db::write {

void save_metadata_document(tinyxml2::XMLDocument& document, const boost::filesystem::path& db_folder,
                            std::string_view file_name)
{
    document.InsertFirstChild(document.NewDeclaration(R"(xml version="1.0" encoding="UTF-8")"));
    const auto path = (db_folder / std::string(file_name)).string();
    const auto error = document.SaveFile(path.c_str(), /*compact=*/true);
    if (error != tinyxml2::XML_SUCCESS) {
        throw codec_exception_t(codec_error_t::could_not_write_metadata,
                                std::string(file_name) + " could not be written due to "
                                    + std::to_string(static_cast<int>(error)));
    }
}

}
