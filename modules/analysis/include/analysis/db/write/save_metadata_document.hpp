#pragma once

#include <boost/filesystem/path.hpp>

#include <string_view>

namespace tinyxml2 {
class XMLDocument;
}

namespace corvane::analysis::db::write {

/// The last step of every metadata writer: puts the XML declaration first and saves the document
/// as db_folder/file_name in compact form (one line, no indentation, no final newline), replacing
/// any file of that name. The bytes are those the XML library's compact printer gives. Throws
/// codec_exception_t (could not write metadata file) with the file name, " could not be written
/// due to " and the XML library's number for an unwritable file (4) when the file cannot be
/// opened, written in full or closed; a file cut short by a full disk is never taken as saved.
void save_metadata_document(tinyxml2::XMLDocument& document, const boost::filesystem::path& db_folder,
                            std::string_view file_name);

}
