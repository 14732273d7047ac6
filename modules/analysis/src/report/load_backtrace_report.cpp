/*
 * Loads a stored backtrace report and fills in its metrics. The caller gets null when the contents
 * could not be loaded, a default-constructed report when there are no samples, and a filled one
 * otherwise.
 */
#include "analysis/report/load_backtrace_report.hpp"

#include "load_report_contents.hpp"

#include "core/assertion_failure.hpp"

#include <utility>

namespace corvane::analysis::report {

std::unique_ptr<backtrace_report_t> load_backtrace_report(const db_generation_result_t& result,
                                                          const std::shared_ptr<const images::const_image_map_t>& image_map,
                                                          std::unique_ptr<report_db_root_t>& root,
                                                          const cancellation_predicate_t& cancelled,
                                                          executor_interface_t* executor)
{
    auto contents = std::make_unique<backtrace_report_t::valid_report_contents_t>();
    switch (load_report_contents(result, image_map, root, cancelled, report_kind_t::backtrace, *contents, executor)) {
    case report_contents_load_t::none:
        return nullptr;
    case report_contents_load_t::no_samples:
        return std::make_unique<backtrace_report_t>();
    case report_contents_load_t::loaded:
        break;
    }
    // A successful load has moved the caller's root into the contents, so the caller's pointer is
    // now empty.
    CORVANE_CHECK(contents->report_root != nullptr);
    // Must come before the next line, which gives the contents away to the report.
    backtrace_report_t::populate_metrics(result.metadata, *contents);
    return std::make_unique<backtrace_report_t>(std::move(contents));
}

}
