/*
 * Binds the phases of capture processing to their real implementations, so that callers reach each
 * phase through a replaceable callable in capture_services_t. Functions whose signature already
 * fits are assigned directly, the others are wrapped in lambdas. The one piece of shared state is
 * the registry of written files, which the summarising phase refers to and which therefore has to
 * outlive the returned services and their copies.
 */
#include "utils/capture_services.hpp"

#include "analysis/images/load_const_image_map.hpp"
#include "analysis/report/generate_bt_report.hpp"
#include "analysis/report/generate_spe_report.hpp"
#include "utils/build_output_filter.hpp"
#include "utils/output_file_registry.hpp"
#include "utils/summarise_profile.hpp"

namespace corvane::trelvis {
namespace {

capture_services_t make_production_services(output_file_registry_t& written_files)
{
    capture_services_t services;
    services.generate_db = [](const analysis::capture_directory_t& directory, const analysis::analysis_options_t& options,
                              zqcformat::analysis_session_parameters_t& session, cancellation_predicate_t& cancelled,
                              captures::zqcformat_progress_monitor_adapter_t& generation_progress,
                              elfdwarf::progress_callback_t& image_progress, executor_interface_t& executor,
                              const zqcformat::analysis::detail::image_collector_t& collect_images) {
        return zqcformat::analysis::detail::generate_db_helper(directory, options, session, cancelled, generation_progress,
                                                               image_progress, executor, collect_images);
    };
    services.load_const_image_map = analysis::images::load_const_image_map;
    // The parser is passed in by the caller, so whatever state it gathers stays with the caller
    // and not in the services.
    services.parse_jitdump = [](jitdump::jitdump_parser_t& parser, std::span<const std::byte> bytes) {
        parser.parse(bytes);
    };
    services.generate_bt_report = analysis::report::generate_bt_report;
    services.generate_spe_report = analysis::report::generate_spe_report;
    services.build_output_filter = build_output_filter;
    // Adapts the longer summarise_profile to the phase's five parameters by supplying the
    // registry. Every capture run with these services notes its files in the same registry, which
    // is how a second capture of the same name is noticed. The overload without a stream is
    // chosen, so console tables go to standard output.
    services.summarise_profile = [&written_files](const boost::filesystem::path& capture_root,
                                    const analysis::report::samples_report_base_t& report,
                                    const analysis::report::time_and_thread_filter_t& filter, const options_t& options,
                                    bool spe) {
        return summarise_profile(capture_root, report, filter, options, spe, written_files);
    };
    return services;
}

}

capture_services_t capture_services_t::production(output_file_registry_t& written_files)
{
    return make_production_services(written_files);
}

}
