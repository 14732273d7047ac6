#include "analysis/db/read/load_metadata_document.hpp"

#include <boost/filesystem/operations.hpp>
#include <tinyxml2.h>

#include <string>

namespace corvane::analysis::db::read {

bool load_metadata_document(tinyxml2::XMLDocument& document, const boost::filesystem::path& db_folder,
                            std::string_view file_name)
{
    const auto path = db_folder / std::string(file_name);
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(path, ec)) {
        return false;
    }
    return document.LoadFile(path.string().c_str()) == tinyxml2::XML_SUCCESS;
}

}
