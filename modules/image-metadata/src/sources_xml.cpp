/*
 * Writes the table of source paths and their uids to sources.xml in the metadata directory, and
 * reads it back keyed by uid. write_sources_xml derives the root path and modification time from
 * the image on disk, then hands over to write_sources_xml_with_root, which emits the XML.
 * read_sources_xml stores the root under uid 0, so a source element cannot use that uid.
 */
#include "image_metadata/sources_xml.hpp"

#include "metadata_xml_file.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <boost/filesystem/operations.hpp>
#include <tinyxml2.h>

#include <cstring>

namespace corvane::analysis::images {
namespace {

constexpr const char* parse_failure = "failed to parse sources.xml";

bool has_text(const char* value)
{
    // tinyxml2 returns null for a missing attribute; an empty one is treated the same.
    return value != nullptr && value[0] != '\0';
}

}

void write_sources_xml(const source_table_t& sources,
                       const boost::filesystem::path& metadata_dir,
                       const boost::filesystem::path& image_path,
                       const std::string& member_name)
{
    boost::system::error_code ec;
    if (!boost::filesystem::exists(image_path, ec) || ec) {
        throw codec_exception_t(codec_error_t::invalid_db_metadata_file,
                                image_path.string() + " does not exist, cannot write sources.xml.");
    }
    // canonical() needs an existing path, so member_name is appended afterwards and need not exist
    // on disk.
    auto path_text = boost::filesystem::canonical(image_path);
    if (!member_name.empty()) {
        path_text /= member_name;
    }
    const auto modified = static_cast<std::int64_t>(boost::filesystem::last_write_time(image_path));
    write_sources_xml_with_root(sources, metadata_dir, path_text.string(), modified);
}

void write_sources_xml_with_root(const source_table_t& sources,
                                 const boost::filesystem::path& metadata_dir,
                                 const std::string& root_path,
                                 std::int64_t modified)
{
    metadata_xml_writer_t writer(metadata_dir / "sources.xml");
    tinyxml2::XMLPrinter& printer = writer.printer();
    printer.OpenElement("sources", false);
    printer.PushAttribute("version", 1);
    printer.PushAttribute("path", root_path.c_str());
    printer.PushAttribute("modified", modified);
    for (const auto& [source_path, uid] : sources) {
        printer.OpenElement("source", false);
        printer.PushAttribute("path", source_path.c_str());
        printer.PushAttribute("uid", uid);
        printer.CloseElement(false);
        // Called between elements, once the current source element is closed.
        writer.flush_if_large();
    }
    printer.CloseElement(false);
    writer.finish();
}

source_files_t read_sources_xml(const boost::filesystem::path& metadata_dir)
{
    tinyxml2::XMLDocument document;
    load_metadata_xml(document, metadata_dir / "sources.xml");
    const auto* root = document.FirstChildElement("sources");
    if (root == nullptr || !has_text(root->Attribute("path"))) {
        throw codec_exception_t(codec_error_t::invalid_db_metadata_file, parse_failure);
    }
    source_files_t files;
    // A missing or unreadable modified attribute reads as 0, which is also what every source below
    // gets.
    files.emplace(0, source_file_t{root->Attribute("path"), root->Int64Attribute("modified", 0)});
    for (const auto* source = root->FirstChildElement("source"); source != nullptr;
         source = source->NextSiblingElement("source")) {
        const char* path = source->Attribute("path");
        // The default of 0 makes a missing or malformed uid fail the same test as an explicit 0.
        const auto uid = source->Unsigned64Attribute("uid", 0);
        if (!has_text(path) || uid == 0) {
            throw codec_exception_t(codec_error_t::invalid_db_metadata_file, parse_failure);
        }
        const bool inserted = files.emplace(uid, source_file_t{path, 0}).second;
        // emplace keeps the first entry, so a repeated uid shows up here as a failed check, not as
        // a parse failure.
        CORVANE_CHECK(inserted);
    }
    return files;
}

}
