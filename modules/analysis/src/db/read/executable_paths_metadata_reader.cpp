/*
 * Reads executable_paths.xml into a map between paths and their ids, along with the marks of which
 * ids are referenced. The file is required, and a single bad entry fails the whole read, so a
 * caller never gets a partial map.
 */
#include "analysis/db/read/executable_paths_metadata_reader.hpp"

#include "analysis/db/read/load_metadata_document.hpp"
#include "core/codec_error.hpp"
#include "core/xml/attribute_text.hpp"
#include "core/xml/for_each_child.hpp"
#include "core/xml/read_bool_attribute.hpp"

#include <tinyxml2.h>

#include <string>

namespace corvane::analysis::db::read {

executable_path_map_t read_executable_path_metadata(const boost::filesystem::path& db_folder)
{
    static const std::string load_failure = "Could not load executable paths metadata";
    tinyxml2::XMLDocument document;
    // False means the file is absent, which is an error for this file. One that is there but
    // cannot be read or parsed throws from within the call, with the same message.
    if (!load_metadata_document(document, db_folder, "executable_paths.xml", load_failure)) {
        throw codec_exception_t(codec_error_t::invalid_db_metadata_file, load_failure);
    }
    const auto* const root = document.FirstChildElement("executable_paths");
    // A version that does not parse counts as the only one known, 0.
    std::uint64_t version = 0;
    if (root != nullptr) {
        root->QueryUnsigned64Attribute("version", &version);
    }
    if (root == nullptr || version != 0) {
        throw codec_exception_t(codec_error_t::invalid_db_metadata_file, "invalid executable paths metadata");
    }

    executable_path_map_t map;
    xml::for_each_child(*root, "path", [&](const tinyxml2::XMLElement& element) {
        // Starting from the invalid id lets one check below refuse an id that is absent, does not
        // parse or is itself the invalid value.
        auto id = static_cast<std::uint64_t>(executable_path_id_t::invalid);
        element.QueryUnsigned64Attribute("id", &id);
        const std::string_view path = xml::attribute_text(element, "path");
        if (executable_path_id_t(id) == executable_path_id_t::invalid || path.empty()) {
            throw codec_exception_t(codec_error_t::invalid_db_metadata_file, "invalid executable paths metadata path");
        }
        // A built-in id is not added from the file, though its entry must still have a path and
        // may still be marked as referenced.
        if (!is_builtin_executable_path_id(executable_path_id_t(id))) {
            map.add(std::string(path), executable_path_id_t(id));
        }
        if (xml::read_bool_attribute(element, "referenced", false)) {
            map.mark_referenced(executable_path_id_t(id));
        }
    });
    return map;
}

}
