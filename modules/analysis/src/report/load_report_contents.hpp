#pragma once

#include "analysis/db_generation_result.hpp"
#include "analysis/images/const_image_map.hpp"
#include "analysis/report/get_report_dir_path.hpp"
#include "analysis/report/report_contents.hpp"
#include "analysis/report/report_db_root.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/executor_interface.hpp"

#include <memory>

namespace corvane::analysis::report {

/// What loading the contents of an opened report database gave.
enum class report_contents_load_t {
    /// The database does not fit the capture (stale jitted-code metadata, changed images) or
    /// cancellation stopped the load; the caller keeps the root.
    none,
    /// The database has no samples directory; the caller keeps the root.
    no_samples,
    /// The contents are filled and own the root.
    loaded,
};

/// Fills the members both reports' contents begin with from an opened report database of the
/// kind: the samples directory and its machine keys, the report's image map and its profile
/// metadata; takes the root out of `root` only when it returns loaded. The images the profile
/// metadata names are decoded side by side on the executor when there is one.
report_contents_load_t load_report_contents(const db_generation_result_t& result,
                                            const std::shared_ptr<const images::const_image_map_t>& image_map,
                                            std::unique_ptr<report_db_root_t>& root,
                                            const cancellation_predicate_t& cancelled,
                                            report_kind_t kind,
                                            report_contents_t& contents,
                                            executor_interface_t* executor);

}
