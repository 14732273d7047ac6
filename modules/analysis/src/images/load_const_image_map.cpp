/*
 * Finds the image metadata directories under a generated database and builds the constant image
 * map from them. A database without the metadata folder is not an error: the build then runs on an
 * empty list.
 */
#include "analysis/images/load_const_image_map.hpp"

#include "analysis/images/build_const_image_map.hpp"

#include <boost/filesystem/operations.hpp>

#include <vector>

namespace corvane::analysis::images {

namespace fs = boost::filesystem;

std::shared_ptr<const const_image_map_t> load_const_image_map(const db_generation_result_t& result,
                                                              const db::kernel_symbol_name_index_t& kernel_symbols,
                                                              cancellation_predicate_t& cancelled)
{
    const fs::path folder = result.directory.root / "db" / "image-metadata";
    std::vector<image_metadata_location_t> locations;
    if (fs::is_directory(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            find_image_metadata_dirs(locations, entry.path(), entry.path().filename().string(), {});
        }
    }
    // Directory iteration has no specified order, so the locations are sorted to keep the build
    // independent of the file system.
    sort_image_metadata_locations(locations);
    return build_const_image_map(std::move(locations), kernel_symbols, cancelled);
}

}
