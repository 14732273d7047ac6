/*
 * Gets a metadata file from disk into memory and into an XML document, with one exception type for
 * what goes wrong. Loading checks what the path is, maps or reads its bytes, then parses them; the
 * byte and parse steps can also be called apart by a reader that wants the raw bytes first. An
 * absent file is reported by a false result and not by an exception, so each caller decides
 * whether the file is optional.
 */
#include "analysis/db/read/load_metadata_document.hpp"

#include "analysis/db/read/unreadable_metadata_file.hpp"
#include "core/source_location.hpp"

#include <boost/filesystem/operations.hpp>
#include <tinyxml2.h>

#include <cstdio>
#include <ios>

namespace corvane::analysis::db::read {
namespace {

[[noreturn]] void fail(const boost::filesystem::path& file, std::string_view file_name, const std::string& fault,
                       const std::string& context)
{
    // The fault is kept apart from the message: a given context becomes the whole message, and
    // without one it is built from the name and the fault, as in "state.xml is not a regular
    // file".
    throw unreadable_metadata_file_t(file, fault, context.empty() ? std::string(file_name) + " " + fault : context);
}

std::string load_fault(const tinyxml2::XMLDocument& document, tinyxml2::XMLError error)
{
    const std::string number = "XMLError=" + std::to_string(static_cast<int>(error));
    if (error == tinyxml2::XML_ERROR_FILE_NOT_FOUND || error == tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED
        || error == tinyxml2::XML_ERROR_FILE_READ_ERROR) {
        return "could not be opened for reading (" + number + ")";
    }
    std::string fault = "could not be parsed. " + number + " (" + tinyxml2::XMLDocument::ErrorIDToName(error) + ")";
    // The line is 0 when the error belongs to no line, and is then left out.
    if (document.ErrorLineNum() > 0) {
        fault += " at line " + std::to_string(document.ErrorLineNum());
    }
    return fault;
}

/// False when nothing of that name is there; throws for what is there but is no regular file.
bool check_regular_file(const boost::filesystem::path& path, std::string_view file_name, const std::string& context)
{
    boost::system::error_code ec;
    const auto status = boost::filesystem::status(path, ec);
    if (status.type() == boost::filesystem::file_not_found) {
        boost::system::error_code link_ec;
        // The status above follows links, so a dangling link also looks absent there. Only when
        // the link itself is not found either is the file really absent.
        if (boost::filesystem::symlink_status(path, link_ec).type() == boost::filesystem::file_not_found) {
            return false;
        }
        fail(path, file_name, "is a link to nothing", context);
    }
    if (status.type() == boost::filesystem::status_error) {
        fail(path, file_name, "could not be examined: " + ec.message(), context);
    }
    // The XML library would try to read a folder whole or wait on a pipe.
    if (status.type() != boost::filesystem::regular_file) {
        fail(path, file_name, "is not a regular file", context);
    }
    return true;
}

}

bool read_metadata_bytes(metadata_bytes_t& bytes, const boost::filesystem::path& db_folder, std::string_view file_name,
                         const std::string& context)
{
    const auto path = db_folder / std::string(file_name);
    if (!check_regular_file(path, file_name, context)) {
        return false;
    }
    // Read as the XML library reads a file, with its numbers for what fails.
    std::FILE* const file = std::fopen(path.string().c_str(), "rb");
    // Any failure to open gets the file-not-found number, whatever the cause; absence was already
    // ruled out above.
    if (file == nullptr) {
        fail(path, file_name, load_fault(tinyxml2::XMLDocument(), tinyxml2::XML_ERROR_FILE_NOT_FOUND), context);
    }
    // An empty file cannot be mapped, and a failed mapping is no fault: both are read instead.
    try {
        const source_location_t here = CORVANE_HERE;
        // The mapping is made from the path and not from the open stream, so the stream can be
        // closed once it stands. Until then it is kept for the fallback.
        bytes.mapping_.emplace(path, here.file, here.line);
        std::fclose(file);
        return true;
    }
    catch (const std::ios_base::failure&) {
    }
    bytes.read_.clear();
    char chunk[1 << 16];
    std::size_t n = 0;
    // A file of 150000 bytes comes in chunks of 65536, 65536 and 18928, and the next read gives 0.
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.read_.append(chunk, n);
    }
    // A read of 0 bytes can mean the end or an error. The stream must be asked before it is
    // closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        fail(path, file_name, load_fault(tinyxml2::XMLDocument(), tinyxml2::XML_ERROR_FILE_READ_ERROR), context);
    }
    return true;
}

void parse_metadata_bytes(tinyxml2::XMLDocument& document, std::string_view bytes,
                          const boost::filesystem::path& db_folder, std::string_view file_name,
                          const std::string& context)
{
    // The size is passed, so the bytes need no terminating zero. An empty file ends here as a
    // parse error.
    const tinyxml2::XMLError error = document.Parse(bytes.data(), bytes.size());
    if (error != tinyxml2::XML_SUCCESS) {
        fail(db_folder / std::string(file_name), file_name, load_fault(document, error), context);
    }
}

bool load_metadata_document(tinyxml2::XMLDocument& document, const boost::filesystem::path& db_folder,
                            std::string_view file_name, const std::string& context)
{
    metadata_bytes_t bytes;
    if (!read_metadata_bytes(bytes, db_folder, file_name, context)) {
        return false;
    }
    // The document parses a copy of its own, so it stays valid after the bytes go at the end of
    // this function.
    parse_metadata_bytes(document, bytes.view(), db_folder, file_name, context);
    return true;
}

const tinyxml2::XMLElement& metadata_root(const tinyxml2::XMLDocument& document, const boost::filesystem::path& db_folder,
                                          std::string_view file_name, const char* root_name)
{
    const tinyxml2::XMLElement* const root = document.FirstChildElement(root_name);
    if (root == nullptr) {
        // With no context the message names the file, as in "virtual-machines.xml holds no
        // virtual-machines element". The root returned otherwise belongs to the document and lives
        // only as long as it.
        fail(db_folder / std::string(file_name), file_name, std::string("holds no ") + root_name + " element", {});
    }
    return *root;
}

}
