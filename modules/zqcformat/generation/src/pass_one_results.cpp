#include "zqcformat/generation/pass_one_results.hpp"

#include "data-source/linux/kallsyms_parser.hpp"
#include "zqcformat/pass_one/data_file_walk.hpp"
#include "zqcformat/pass_one/page_prefetcher.hpp"
#include "zqcformat/pass_one/perf_pass_one_frame_decoder.hpp"

#include "core/log_record.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

namespace corvane::zqcformat::capture::perfprotocol::detail {
namespace {

using step_t = zqcformat_progress_step_t;

/// Pass one over every data file; false when cancelled.
bool walk_data_files(pass_one_results_t& results, const capture::detail::capture_xml_properties_t& properties,
                  data_mapping_set_t& data_files, std::uint32_t file_count,
                  progress_monitor_t<step_t>& progress, const cancellation_predicate_t& cancelled,
                  page_prefetcher_t* prefetcher)
{
    results.host.trackers.kallsyms.set_parser(ds::lnx::kallsyms_parser_t(ds::lnx::kallsyms_line_pattern));
    perf_pass_one_frame_decoder_t decoder(properties, results.host, results.record);
    return run_pass_one(decoder, data_files, file_count, progress, cancelled, prefetcher);
}

/// Threads beside the caller's that build_entries may take: one per CPU's ranges at most.
unsigned entry_helper_threads()
{
    constexpr unsigned most = 7;
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 1 ? std::min(most, hardware - 1) : 0;
}

}

analysis_result_t run_pass_one_and_indexing(pass_one_results_t& results,
                                            const capture::detail::capture_xml_properties_t& properties,
                                            data_mapping_set_t& data_files,
                                            progress_monitor_t<step_t>& progress,
                                            const cancellation_predicate_t& cancelled,
                                            const channel_handlers_t& channel_handlers,
                                            bool one_thread)
{
    const std::uint32_t file_count = count_data_files(data_files);
    if (file_count == 0) {
        CORVANE_LOG(error) << "Data file " << data_files.file_path(0) << ' ' << data_files.fault(0);
        progress.update_step(step_t::pass_one, 0, 0);
        return analysis_result_t::invalid_capture_path;
    }
    // The numbering ends at the first file that cannot be read. An empty file may end it; any
    // other thing standing there (a FIFO, a dangling link) is named, as the files after it are
    // not read.
    if (file_count < std::numeric_limits<std::uint32_t>::max()) {
        const boost::filesystem::path next = data_files.file_path(file_count);
        boost::system::error_code ec;
        if (boost::filesystem::exists(boost::filesystem::symlink_status(next, ec))
            && !boost::filesystem::is_regular_file(boost::filesystem::status(next, ec))) {
            CORVANE_LOG(error) << "WARNING: Data file " << next << ' ' << data_files.fault(file_count)
                                 << ", it and the data files after it are not read";
        }
    }
    results.host.properties = &properties;
    // Page faults on the data files and the replay order are taken on a thread of their own.
    std::optional<page_prefetcher_t> prefetcher;
    if (!one_thread) {
        try {
            prefetcher.emplace();
        } catch (const std::system_error&) {
            // No thread to spare: the faults are taken where they happen, as on one thread.
        }
    }
    page_prefetcher_t* const prefetching = prefetcher ? &*prefetcher : nullptr;
    // The index forgets the prefetcher before it goes, however this ends.
    struct forget_prefetcher_t {
        state::frame_index_t& index;
        ~forget_prefetcher_t() { index.set_prefetcher(nullptr); }
    } const forget_prefetcher {results.frame_index};
    results.frame_index.set_prefetcher(prefetching);
    if (!walk_data_files(results, properties, data_files, file_count, progress, cancelled, prefetching)
        || cancelled()) {
        return analysis_result_t::cancelled;
    }

    // Each indexing step starts with a report of 0 of 0 and ends with a test of the flag.
    progress.update_step(step_t::index_external_channels, 0, 0);
    {
        state::frame_index_t::external_sub_frames_t channels = results.frame_index.take_external_sub_frames();
        for (auto& [channel, pieces] : channels) {
            std::sort(pieces.begin(), pieces.end());
        }
        // Before the timestamp mapper: channel times widen the capture's time range.
        results.external_index = pass_one::process_external_frames_to_intermediate_state::run(
            results.host, channels, data_files, channel_handlers.pass_one);
    }
    if (cancelled()) {
        return analysis_result_t::cancelled;
    }

    results.timestamp_mapper = state::make_timestamp_mapper(results.host.trackers.timestamps);

    progress.update_step(step_t::index_frames, 0, 0);
    for (const auto& [vm, cpus] : results.frame_index.record_ranges()) {
        for (const auto& [cpu, ranges] : cpus) {
            for (const state::record_range_t& range : ranges) {
                results.perf_record_count += range.record_count;
            }
        }
    }
    results.entries = state::build_entries(results.frame_index, *results.timestamp_mapper,
                                           one_thread ? 0 : entry_helper_threads(), prefetching);
    if (cancelled()) {
        return analysis_result_t::cancelled;
    }

    progress.update_step(step_t::index_spe_tables, 0, 0);
    results.spe_aux_pieces = results.frame_index.spe_aux_pieces();
    results.aux_ranges = results.frame_index.aux.ranges();
    results.aux_positions = build_state_maps(*results.timestamp_mapper, results.frame_index.aux.positions());
    if (cancelled()) {
        return analysis_result_t::cancelled;
    }

    progress.update_step(step_t::index_external_order, 0, 0);
    results.sorted_external_index = state::build_sorted_index(*results.timestamp_mapper, results.external_index);
    if (cancelled()) {
        return analysis_result_t::cancelled;
    }
    return analysis_result_t::success;
}

}
