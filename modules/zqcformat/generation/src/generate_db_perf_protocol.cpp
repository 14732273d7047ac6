/*
 * Runs both passes over a perf capture. Pass one fills a results object with the indexes, the
 * clock mapping and the record totals; pass two reads it to write the database. Between them the
 * CPU clusters are worked out anew, and the properties, device table and SPE targets for pass two
 * are all built from that one clustering.
 */
#include "zqcformat/generation/generate_db_perf_protocol.hpp"

#include "analysis/utils/cluster_information_sanitizer.hpp"
#include "zqcformat/generation/cpu_device_table.hpp"
#include "zqcformat/generation/generate_db_pass_two.hpp"
#include "zqcformat/generation/pass_one_results.hpp"

#include <memory>

namespace corvane::zqcformat::capture::perfprotocol::detail {

analysis_result_t generate_db_perf_protocol(const boost::filesystem::path& root,
                                            std::string_view tool_name,
                                            progress_monitor_t<zqcformat_progress_step_t>& progress,
                                            const cancellation_predicate_t& cancelled,
                                            const capture::detail::capture_xml_properties_t& properties,
                                            data_mapping_set_t& data_files,
                                            const channel_handlers_t& channel_handlers,
                                            std::optional<corvane::analysis::db::kernel_symbols_metadata_t>* kernel_symbols,
                                            pass_two_threads_t threads)
{
    // Held here for both passes, since pass two works on references into it.
    const auto results = std::make_unique<pass_one_results_t>();
    // Any result but success, cancellation included, is returned before the database folder is
    // created. A request for one thread holds for pass one as well.
    if (const analysis_result_t result = run_pass_one_and_indexing(*results, properties, data_files, progress, cancelled,
                                                                         channel_handlers,
                                                                         threads == pass_two_threads_t::one);
        result != analysis_result_t::success) {
        return result;
    }

    // Pass two works on the capture's description re-clustered by the CPUs its data reports.
    const corvane::analysis::cluster_information_t clusters = corvane::analysis::sanitize_cluster_information(
        properties.core_count, properties.cluster_names, properties.cpu_clusters, results->record.cores[0]);
    // A separate object, as pass one's host state still points to the caller's properties.
    const capture::detail::capture_xml_properties_t reclustered(properties, clusters.cluster_names, clusters.cpu_clusters);
    const capture::detail::cpu_device_table_t devices = capture::detail::build_cpu_device_table(reclustered, clusters);
    capture::detail::vm_spe_target_description_mapper_t spe_targets(reclustered);
    // The objects built above are passed by reference; they live until run has returned.
    return capture::detail::generate_db_pass_two_t::run(root, tool_name, progress, cancelled, reclustered, spe_targets,
                                                        data_files, *results, devices, channel_handlers.pass_two,
                                                        kernel_symbols, threads);
}

}
