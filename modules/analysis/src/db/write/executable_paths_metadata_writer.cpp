/*
 * Lists the pool's paths with their ids in executable_paths.xml in the database folder, marking
 * those found in the referenced set.
 */
#include "analysis/db/write/executable_paths_metadata_writer.hpp"

#include "analysis/db/write/save_metadata_document.hpp"
#include "core/xml/set_attribute.hpp"

#include <tinyxml2.h>

#include <cstdio>

namespace corvane::analysis::db::write {

void write_executable_paths_metadata(const executable_path_pool_t& pool,
                                     const std::unordered_set<executable_path_id_t>& referenced,
                                     const boost::filesystem::path& db_folder)
{
    static constexpr char yes[] = "yes";
    tinyxml2::XMLDocument document;
    auto* const root = document.NewElement("executable_paths");
    document.InsertEndChild(root);
    for (const auto& entry : pool.id_table()) {
        auto* const element = root->InsertNewChildElement("path");
        // The longest 64-bit decimal has 20 digits, so it fits with its terminating NUL.
        char id[24];
        std::snprintf(id, sizeof id, "%llu", static_cast<unsigned long long>(entry.id));
        element->SetAttribute("id", id);
        xml::set_attribute(*element, "path", entry.path.data(), entry.path.size());
        // Paths outside the set get no attribute at all, so a reader has to take its absence as
        // not referenced.
        if (referenced.count(entry.id) != 0) {
            xml::set_attribute(*element, "referenced", yes, sizeof yes - 1);
        }
    }
    save_metadata_document(document, db_folder, "executable_paths.xml");
}

}
