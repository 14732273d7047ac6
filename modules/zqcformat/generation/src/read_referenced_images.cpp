/*
 * Collects the paths of the images that a stored database refers to: the path table marks some ids
 * as referenced, and each marked id that has an entry gives its path. The state file is read first
 * and gates the rest, so a folder without a readable state gives an empty set. An empty set
 * therefore does not tell a missing state from a database that references nothing.
 */
#include "zqcformat/analysis/read_referenced_images.hpp"

#include "analysis/db/read/applications_metadata_reader.hpp"
#include "analysis/db/read/executable_paths_metadata_reader.hpp"
#include "analysis/db/read/kernel_symbols_metadata_reader.hpp"
#include "analysis/db/read/state_metadata_reader.hpp"
#include "analysis/db/read/virtual_machines_metadata_reader.hpp"

namespace corvane::zqcformat::analysis::detail {

std::set<std::string> read_referenced_images(const corvane::analysis::capture_directory_t& directory)
{
    namespace read = corvane::analysis::db::read;
    if (!read::read_state_metadata(directory.db)) {
        return {};
    }
    // Every file is read as a check that the set is complete; the database's counters file joins
    // these reads when its reader comes.
    const corvane::analysis::db::executable_path_map_t paths = read::read_executable_path_metadata(directory.db);
    read::read_kernel_symbols_metadata(directory.db);
    read::read_virtual_machines_metadata(directory.db);
    read::read_applications_metadata(directory.db);

    std::set<std::string> referenced;
    for (const executable_path_id_t id : paths.referenced()) {
        if (is_builtin_executable_path_id(id) || id == executable_path_id_t::invalid) {
            continue;
        }
        // An id can be marked without having an entry, so a failed lookup skips it instead of
        // inserting an empty path.
        const auto entry = paths.entries().find(id);
        if (entry != paths.entries().end()) {
            referenced.emplace(entry->second.path);
        }
    }
    return referenced;
}

}
