/*
 * Takes one capture from its directory to its written reports. After the path and type checks it
 * holds the capture lock while the services build or reuse the database, then loads the image map
 * and the jitted code that both report tasks read. The bt and spe reports run as executor tasks on
 * shared inputs, under one cancellation flag. Their results are summarised one after the other,
 * and the image maps are released last, once the reports that also hold them are gone.
 */
#include "utils/process_capture.hpp"

#include "utils/progress_listener.hpp"

#include "analysis/images/collect_images.hpp"
#include "analysis/images/load_jitted_code.hpp"
#include "analysis/report/get_report_dir_path.hpp"
#include "analysis/report/report_db_prefetch.hpp"
#include "captures/capture_lock.hpp"
#include "captures/determine_capture_type.hpp"
#include "captures/generic_db_generation_progress_step.hpp"
#include "zqcformat/session_xml_reader.hpp"

#include "core/assertion_failure.hpp"
#include "core/console_progress_monitor.hpp"
#include "core/duration.hpp"
#include "core/file_reading_error.hpp"
#include "core/log_any_threshold.hpp"
#include "core/log_record.hpp"
#include "core/simple_thread_executor.hpp"
#include "core/task_wait_guard.hpp"

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <system_error>
#include <vector>
#include <utility>

namespace corvane::trelvis {
namespace {

// Copies only the switches that steer the analysis. The pid, tid and time filters stay in
// options_t and are applied later, through build_output_filter.
analysis::analysis_options_t make_analysis_options(const options_t& options)
{
    analysis::analysis_options_t result;
    result.clean = options.clean;
    result.clean_report = options.clean_report;
    result.all_images = options.all_images;
    result.all_jitdumps = options.all_jitdumps;
    result.backtrace = options.backtrace;
    result.spe = options.spe;
    result.serialize = options.serialize;
    return result;
}

void log_post_processing_duration(std::chrono::system_clock::time_point start)
{
    logging::log_record_t record(logging::log_level_t::debug, CORVANE_HERE);
    // The elapsed time is worked out only when the debug record will be written. The system clock
    // can be set back during a run, so the duration may be negative and is written as signed.
    if (record.enabled()) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - start);
        logging::write_signed_duration(record.stream() << "Total duration to post-process: ", elapsed.count());
    }
}

}

/// Lets go of a capture's image maps, the larger ones on workers of their own: their records are
/// millions of small blocks, which one thread would free one after another after the reports are
/// written. Returns once all are freed.
void release_image_maps(std::shared_ptr<const analysis::images::const_image_map_t> image_map,
                        executor_interface_t& executor,
                        cancellation_predicate_t& cancelled)
{
    using map_t = std::shared_ptr<const analysis::images::function_record_map_t>;
    std::vector<map_t> maps;
    // A count of 1 means this parameter is the last owner, so dropping it will free the records.
    // With another owner left, maps stays empty and only this reference is given up.
    if (image_map.use_count() == 1) {
        for (const auto& [uid, map] : image_map->function_record_maps) {
            maps.push_back(map);
        }
    }
    // This must come before the loop below: while the outer map lives, each inner map has two
    // owners and would fail the use_count test there.
    image_map.reset();
    constexpr std::uint64_t own_worker_bytes = std::uint64_t{4} << 20;
    std::vector<std::future<void>> freed;
    for (map_t& map : maps) {
        // A map goes to a worker only if nobody else holds it, it reports at least 4 MiB and the
        // executor can run more than one task. With four workers, a 5 MiB map is handed over and a
        // 3 MiB map waits for clear().
        if (map.use_count() != 1 || map->functions_bin_size() < own_worker_bytes || executor.concurrency() <= 1) {
            continue;
        }
        try {
            freed.push_back(executor.submit(
                cancelled, [](cancellation_predicate_t&, map_t&& owned) { owned.reset(); }, std::move(map)));
        }
        catch (const std::system_error&) {
            // No thread to free it on: it is freed below with the small ones.
            break;
        }
    }
    // Maps that were handed over have been moved out, so this frees the rest on the calling thread
    // while the workers are busy.
    maps.clear();
    for (std::future<void>& done : freed) {
        done.get();
    }
}

// Returns failed for an invalid path, missing results, a cancelled load or an output file that
// could not be written. Other errors leave as exceptions, which run_captures catches for each
// capture.
capture_outcome_t process_capture(const boost::filesystem::path& capture_path, const options_t& options,
                     const capture_services_t& services)
{
    // status() follows symbolic links and reports a missing path as not found; any other
    // failure to examine the path is thrown.
    if (!boost::filesystem::is_directory(boost::filesystem::status(capture_path))) {
        // The path's stream form quotes it, escaping '"' and '&' with '&'.
        CORVANE_LOG(error) << "Invalid path " << capture_path;
        return capture_outcome_t::failed;
    }
    const analysis::capture_directory_t directory(capture_path);
    const analysis::analysis_options_t analysis_options = make_analysis_options(options);
    cancellation_predicate_t cancelled;

    const std::string label = directory.root.string();
    console_progress_monitor_t<captures::generic_db_generation_progress_step_t> generation_monitor("generate_db", label);
    // The collector lambda, the report tasks and the final release all use this executor, so it
    // has to outlive them; collect_images keeps a reference to it.
    simple_thread_executor_t executor(options.serialize);
    progress_listener_t progress_listener;
    zqcformat::analysis::detail::image_collector_t collect_images;
    if (options.collect_images) {
        collect_images = [&executor](const analysis::capture_directory_t& capture, const std::set<std::string>& paths,
                                     const cancellation_predicate_t& cancel, const filesystem::kernel_module_locator_t* locator,
                                     elfdwarf::image_arrivals_t* arrivals) {
            return analysis::images::collect_images(capture, paths, cancel, locator, &executor, arrivals);
        };
    }

    if (captures::determine_capture_type(directory) != captures::capture_formats_t::zqc) {
        CORVANE_FAIL("Invalid capture_formats_t");
    }

    // Held until the capture is left: a second run on it waits, then reuses what this one wrote.
    const analysis::capture_lock_t lock(directory.root);
    captures::zqcformat_progress_monitor_adapter_t generation_progress(generation_monitor);
    // A reused backtrace report finds its database opened while the capture's is checked.
    std::shared_ptr<analysis::report::report_db_prefetch_t> report_db_prefetch;
    if (analysis_options.backtrace && !analysis_options.clean && !analysis_options.clean_report) {
        report_db_prefetch = std::make_shared<analysis::report::report_db_prefetch_t>(
            analysis::report::get_report_dir_path(directory, analysis::report::report_kind_t::backtrace), executor);
    }
    std::unique_ptr<analysis::db_generation_result_t> result;
    {
        // The session is needed only to generate the database, and the block destroys it before
        // the reports are built.
        zqcformat::analysis_session_parameters_t session = xml::read_session_xml(directory, analysis_options);
        result = services.generate_db(directory, analysis_options, session, cancelled, generation_progress,
                                      progress_listener, executor, collect_images);
    }
    if (result == nullptr) {
        CORVANE_LOG(error) << "Invalid db metadata";
        return capture_outcome_t::failed;
    }
    // Attached only after the null check, since the result owns the prefetch from here on.
    result->report_db_prefetch = std::move(report_db_prefetch);
    if (options.list_images) {
        for (const std::string& image : result->image_paths) {
            CORVANE_LOG_ANY_THRESHOLD(info) << "Capture depends on " << image;
        }
    }

    // The measured time starts after database generation and ends before the summaries: it covers
    // opening the database, loading images and building the reports.
    const auto start = std::chrono::system_clock::now();
    console_progress_monitor_t<simple_progress_step_t> bt_monitor("generate_bt_report", label);
    console_progress_monitor_t<simple_progress_step_t> spe_monitor("generate_spe_report", label);

    const analysis::db::read::capture_db_root_t capture_db = naming_file_on_error(directory.index_db, [&] {
        return corvane::db::read::open_db_root<analysis::db::db_root_type_key_t>(directory.index_db, directory.data_db);
    });

    std::shared_ptr<const analysis::images::const_image_map_t> const_image_map;
    {
        // The name index serves only the image map loading, so it is gone before the memory-hungry
        // report stage.
        const analysis::db::kernel_symbol_name_index_t kernel_modules =
            result->metadata.kernel_symbols.build_name_index();
        const_image_map = services.load_const_image_map(*result, kernel_modules, cancelled);
    }
    if (const_image_map == nullptr && cancelled()) {
        // Loading gives no map once the capture was cancelled: that ends the capture, it breaks nothing.
        CORVANE_LOG(error) << "Image map loading was cancelled";
        return capture_outcome_t::failed;
    }
    CORVANE_CHECK(const_image_map);

    analysis::images::jitted_code_store_t jitted_code;
    analysis::images::load_jitted_code(jitted_code, result->jitdump_files, services.parse_jitdump);
    const analysis::images::jitted_code_map_wrapper_t jitted_code_wrapper(
        jitted_code.code_map, result->metadata.process_model, result->metadata.virtual_machines);

    // Futures and reports are declared outside the guarded block: the guard refers to the futures
    // until it is destroyed, and the reports are used after it.
    std::future<std::unique_ptr<analysis::report::backtrace_report_t>> bt_future;
    std::future<std::unique_ptr<analysis::report::spe_report_t>> spe_future;
    std::unique_ptr<analysis::report::backtrace_report_t> bt_report;
    std::unique_ptr<analysis::report::spe_report_t> spe_report;
    {
        // Whatever leaves this block early raises the flag and waits for the tasks still running.
        task_wait_guard_t guard(cancelled);
        if (analysis_options.backtrace) {
            // The arguments are passed by reference, so the tasks work on this function's own
            // objects. That holds only because the guard does not let the block end while a task
            // is running. Both tasks are submitted before either is waited for, so they can
            // overlap.
            bt_future = executor.submit(cancelled, services.generate_bt_report, std::cref(analysis_options),
                                        std::cref(*result), std::cref(capture_db), std::cref(const_image_map),
                                        std::cref(jitted_code_wrapper), std::ref(bt_monitor));
            guard.watch(bt_future);
        }
        if (analysis_options.spe) {
            spe_future = executor.submit(cancelled, services.generate_spe_report, std::cref(analysis_options),
                                         std::cref(*result), std::cref(capture_db), std::cref(const_image_map),
                                         std::cref(jitted_code_wrapper), std::ref(spe_monitor));
            guard.watch(spe_future);
        }
        // A future is valid only if its task was submitted. get() rethrows what the task threw,
        // and leaving the block that way makes the guard cancel and wait for the other task.
        if (bt_future.valid()) {
            bt_report = bt_future.get();
        }
        if (spe_future.valid()) {
            spe_report = spe_future.get();
        }
    }

    // A report that is switched off has no task to drive its monitor, so the monitor is finished
    // here.
    if (!analysis_options.backtrace) {
        bt_monitor.on_finished(0);
    }
    if (!analysis_options.spe) {
        spe_monitor.on_finished(0);
    }
    // A null report is expected when its switch is off and is a failure only when the report was
    // asked for.
    if ((analysis_options.backtrace && bt_report == nullptr) || (analysis_options.spe && spe_report == nullptr)) {
        CORVANE_LOG(error) << "Invalid reports";
        return capture_outcome_t::failed;
    }
    log_post_processing_duration(start);
    // The rebuild read the whole capture database; the summaries read only the reports.
    capture_db.data_file()->release_resident_pages();

    const analysis::report::time_and_thread_filter_t filter =
        services.build_output_filter(result->metadata.process_model, options);
    // A file that could not be written fails the capture, but the other report is still written.
    bool written = true;
    if (bt_report != nullptr && !bt_report->empty()) {
        // The call stands left of && so that it always runs. With the operands swapped, a failed
        // bt file would keep the spe report from being written. An empty report is passed over and
        // does not count as a failure.
        written = services.summarise_profile(directory.root, *bt_report, filter, options, false) && written;
    }
    if (spe_report != nullptr && !spe_report->empty()) {
        written = services.summarise_profile(directory.root, *spe_report, filter, options, true) && written;
    }
    // The reports hold the image maps too.
    bt_report.reset();
    spe_report.reset();
    // Moving hands over this function's reference. A copy would leave two owners, and the release
    // would then skip its workers.
    release_image_maps(std::move(const_image_map), executor, cancelled);
    return written ? capture_outcome_t::completed : capture_outcome_t::failed;
}

}
