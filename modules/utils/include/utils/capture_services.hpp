#pragma once

#include "analysis/db/kernel_symbols_metadata.hpp"
#include "analysis/db/read/capture_db_root.hpp"
#include "analysis/db_generation_result.hpp"
#include "analysis/images/const_image_map.hpp"
#include "analysis/images/jitted_code_map_wrapper.hpp"
#include "analysis/model/generic_process_model.hpp"
#include "analysis/report/backtrace_report.hpp"
#include "analysis/report/samples_report_base.hpp"
#include "analysis/report/spe_report.hpp"
#include "analysis/report/time_and_thread_filter.hpp"
#include "captures/analysis_options.hpp"
#include "captures/capture_directory.hpp"
#include "captures/zqcformat_progress_monitor_adapter.hpp"
#include "elfdwarf/progress_callback.hpp"
#include "jitdump/jitdump_parser.hpp"
#include "utils/options.hpp"
#include "utils/output_file_registry.hpp"
#include "zqcformat/generation/generate_db_helper.hpp"
#include "zqcformat/analysis_session_parameters.hpp"

#include "core/abstract_progress_monitor_consumer.hpp"
#include "core/cancellation_predicate.hpp"
#include "core/executor_interface.hpp"
#include "core/simple_progress_step.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

namespace corvane::trelvis {

/// The phases that the per-capture driver sequences, so that its order, its waits and its
/// failure handling stand apart from the subsystems behind them. production() holds the
/// program's own phases.
struct capture_services_t {
    using report_progress_t = abstract_progress_monitor_consumer_t<simple_progress_step_t>;
    template <typename report_t>
    using report_task_t = std::function<std::unique_ptr<report_t>(
        cancellation_predicate_t&, const analysis::analysis_options_t&, const analysis::db_generation_result_t&,
        const analysis::db::read::capture_db_root_t&, const std::shared_ptr<const analysis::images::const_image_map_t>&,
        const analysis::images::jitted_code_map_wrapper_t&, report_progress_t&)>;

    /// Reuses or generates the capture database together with the image analysis.
    std::function<std::unique_ptr<analysis::db_generation_result_t>(
        const analysis::capture_directory_t&, const analysis::analysis_options_t&, zqcformat::analysis_session_parameters_t&,
        cancellation_predicate_t&, captures::zqcformat_progress_monitor_adapter_t&, elfdwarf::progress_callback_t&,
        executor_interface_t&, const zqcformat::analysis::detail::image_collector_t&)>
        generate_db;
    std::function<std::shared_ptr<const analysis::images::const_image_map_t>(
        const analysis::db_generation_result_t&, const analysis::db::kernel_symbol_name_index_t&, cancellation_predicate_t&)>
        load_const_image_map;
    /// Adds one whole jitdump file to the parser's jitted code map.
    std::function<void(jitdump::jitdump_parser_t&, std::span<const std::byte>)> parse_jitdump;
    report_task_t<analysis::report::backtrace_report_t> generate_bt_report;
    report_task_t<analysis::report::spe_report_t> generate_spe_report;
    std::function<analysis::report::time_and_thread_filter_t(const analysis::model::generic_process_model_t&,
                                                             const options_t&)>
        build_output_filter;
    /// Writes one non-empty report; spe selects the SPE report's label. False when one of its
    /// output files could not be written.
    std::function<bool(const boost::filesystem::path&, const analysis::report::samples_report_base_t&,
                       const analysis::report::time_and_thread_filter_t&, const options_t&, bool)>
        summarise_profile;

    /// The program's phases; the report output notes the files it writes in written_files, which
    /// must outlive the services.
    static capture_services_t production(output_file_registry_t& written_files);
};

}
