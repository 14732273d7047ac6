#include "analysis/db/read/db_metadata_reader.hpp"

#include "analysis/db/read/applications_metadata_reader.hpp"
#include "analysis/db/read/counters_metadata_reader.hpp"
#include "analysis/db/read/executable_paths_metadata_reader.hpp"
#include "analysis/db/read/kernel_symbols_metadata_reader.hpp"
#include "analysis/db/read/state_metadata_reader.hpp"
#include "analysis/db/read/virtual_machines_metadata_reader.hpp"

namespace corvane::analysis::db::read {

std::set<std::string> read_db_metadata(const capture_directory_t& capture)
{
    std::set<std::string> referenced_paths;
    if (!read_state_metadata(capture.db)) {
        return referenced_paths;
    }
    // Only the paths are kept; the other reads prove that the set reads back whole.
    read_counters_metadata(capture.db);
    const executable_path_map_t paths = read_executable_path_metadata(capture.db);
    read_kernel_symbols_metadata(capture.db);
    read_virtual_machines_metadata(capture.db);
    read_applications_metadata(capture.db);

    for (const auto& [id, entry] : paths.entries()) {
        if (!is_builtin_executable_path_id(id) && id != executable_path_id_t::invalid
            && paths.referenced().count(id) != 0) {
            referenced_paths.emplace(entry.path);
        }
    }
    return referenced_paths;
}

}
