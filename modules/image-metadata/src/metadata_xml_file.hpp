#pragma once

#include <boost/filesystem/path.hpp>

namespace tinyxml2 {
class XMLDocument;
}

namespace corvane::analysis::images {

/// Saves document as path with the XML declaration first, indented as the XML library prints
/// by default. Throws codec_exception_t (invalid db metadata file): the quoted path,
/// " could not be written, xml result: " and the library's result code; a write cut short (a
/// full disk) is reported as the library's code for a file it cannot write.
void save_metadata_xml(tinyxml2::XMLDocument& document, const boost::filesystem::path& path);

/// Loads path into document. Throws codec_exception_t (invalid db metadata file): the quoted
/// path, " could not be read, xml result: " and the code. Anything but a regular file counts as
/// not found, so that a pipe or a folder in its place cannot block or confuse the read.
void load_metadata_xml(tinyxml2::XMLDocument& document, const boost::filesystem::path& path);

}
