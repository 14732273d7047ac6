/*
 * Builds a report database root on the heap, moving the shared data file pointer and the metadata
 * into its constructor.
 */
#include "analysis/report/report_db_root.hpp"

#include <utility>

namespace corvane::analysis::report {

std::unique_ptr<report_db_root_t> make_report_db_root(std::shared_ptr<const corvane::db::read::db_page_mmap_file_t> data,
                                                      corvane::db::read::db_metadata_file_t metadata)
{
    return std::make_unique<report_db_root_t>(std::move(data), std::move(metadata));
}

}
