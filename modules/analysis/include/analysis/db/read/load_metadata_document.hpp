#pragma once

#include <boost/filesystem/path.hpp>

#include <string_view>

namespace tinyxml2 {
class XMLDocument;
}

namespace corvane::analysis::db::read {

/// Loads db_folder/file_name into document. False when the file is missing, is not a regular
/// file (the XML library would try to read a folder or wait on a pipe) or does not parse; each
/// reader decides what that means.
bool load_metadata_document(tinyxml2::XMLDocument& document, const boost::filesystem::path& db_folder,
                            std::string_view file_name);

}
