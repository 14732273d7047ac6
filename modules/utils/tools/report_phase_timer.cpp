/*
 * Times single phases of a report run by replacing callbacks in the driver's services with timing
 * wrappers. Each entry point takes the production services, swaps in its wrappers, sets the
 * options and only then calls process_capture, so the measured code gets the driver's own
 * arguments. A wrapper constructs a phase_clock_t, does the work and hands the clock to
 * print_phase, which prints the differences. The table step is either reduced to a stub, used to
 * time get_call_paths alone, or timed around the production writer.
 */
#include "report_phase_timer.hpp"

#include "utils/capture_services.hpp"
#include "utils/output_file_registry.hpp"
#include "utils/process_capture.hpp"

#include "core/console_progress_monitor.hpp"
#include "core/process_status.hpp"
#include "core/rate_limiting_progress_monitor.hpp"
#include "core/simple_thread_executor.hpp"

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <string>
#include <string_view>

namespace corvane::trelvis::bench {
namespace {

// Scales KiB to MiB: a field of 524288 KiB gives 512.
double status_mib(std::string_view field)
{
    return static_cast<double>(process_status_kib(field)) / 1024.0;
}

/// The wall time and the process's CPU time (user and system, every thread) at one moment.
struct phase_clock_t {
    // Both readings are member initialisers, so declaring a phase_clock_t is what starts a phase.
    // The steady clock is unaffected by changes to the system time.
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpu_seconds();

    static double cpu_seconds()
    {
        // RUSAGE_SELF also counts threads that have finished and been joined, so work done on an
        // executor's threads is included whenever the reading is taken.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
};

/// On a loaded machine the wall time says more of the load than of the phase: the CPU time and
/// the rate by it are printed too.
void print_phase(const char* phase, const phase_clock_t& start, std::uint64_t samples)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start.wall).count();
    const double cpu = phase_clock_t::cpu_seconds() - start.cpu;
    // A phase too short for the clock to register gives a rate of 0 instead of a division by zero;
    // 1000000 samples in 4 s give 250000.
    const auto rate = [samples](double s) { return s > 0 ? static_cast<double>(samples) / s : 0.0; };
    // VmHWM is the high-water mark of the whole process so far, so a later phase's peak is never
    // below an earlier one's. RssAnon and RssFile are read at the moment of printing.
    std::cout << phase << ": " << seconds << " s, " << rate(seconds) << " samples/s, CPU " << cpu << " s, "
              << rate(cpu) << " samples per CPU second, peak RSS " << status_mib("VmHWM")
              << " MiB (at the end: anonymous " << status_mib("RssAnon") << " MiB, mapped files "
              << status_mib("RssFile") << " MiB)" << std::endl;
}

/// The report task, printing how long it took.
template <typename Task>
Task timed_rebuild(Task rebuild, std::uint64_t samples)
{
    // The task is captured by value because callers assign the wrapper to the very member the task
    // came from; a reference to that member would make the wrapper call itself.
    return [rebuild, samples](auto&... arguments) {
        const phase_clock_t start;
        // The report is still held when print_phase reads the memory figures, so the anonymous
        // part includes what it has allocated.
        auto report = rebuild(arguments...);
        print_phase("rebuild", start, samples);
        return report;
    };
}

/// get_call_paths as the driver's report writer calls it, timed: first on one thread (as with
/// --serialize), then with the threads' tables built side by side.
analysis::report::call_paths_result_t timed_call_paths(const analysis::report::samples_report_base_t& report,
                                                       const analysis::report::time_and_thread_filter_t& filter,
                                                       const options_t& options, std::uint64_t samples)
{
    console_progress_monitor_t<simple_progress_step_t> lines("", "");
    rate_limiting_progress_monitor_t<simple_progress_step_t, simple_progress_step_t::start, simple_progress_step_t::done>
        progress(lines);
    const cancellation_predicate_t never_cancelled;
    const auto timed = [&](bool serialize, const char* phase) {
        // Constructed before the clock, so setting up the executor is not counted in the phase.
        simple_thread_executor_t executor(serialize);
        const phase_clock_t start;
        auto tables = report.get_call_paths(progress, never_cancelled, filter,
                                            {options.metric_nesting_threshold, options.use_inlines, &executor});
        print_phase(phase, start, samples);
        return tables;
    };
    // The first run's tables are dropped at the end of this statement, before the second run
    // starts, but the peak printed for the second run still covers both.
    timed(true, "get_call_paths, one thread");
    return timed(false, "get_call_paths");
}

}

void time_spe_rebuild(const boost::filesystem::path& capture_root, std::uint64_t samples)
{
    output_file_registry_t written;
    capture_services_t services = capture_services_t::production(written);
    services.generate_spe_report = timed_rebuild(services.generate_spe_report, samples);
    // The SPE report's tables are not built here.
    services.summarise_profile = [](const boost::filesystem::path&, const analysis::report::samples_report_base_t&,
                                    const analysis::report::time_and_thread_filter_t&, const options_t&,
                                    bool) { return true; };
    options_t options;
    options.backtrace = false;
    // Without a forced rebuild a report that is still current would be reused and the timed task
    // would not run.
    options.clean_report = true;
    if (process_capture(capture_root, options, services) == capture_outcome_t::failed) {
        std::cout << "the capture failed" << std::endl;
    }
}

void time_spe_tables(const boost::filesystem::path& capture_root, std::uint64_t samples,
                     const boost::filesystem::path& csv_dir)
{
    output_file_registry_t written;
    capture_services_t services = capture_services_t::production(written);
    // Copied out before the member is replaced, since the replacement calls the production writer
    // through this copy.
    const auto write_tables = services.summarise_profile;
    services.summarise_profile = [samples, write_tables](const boost::filesystem::path& root,
                                                         const analysis::report::samples_report_base_t& report,
                                                         const analysis::report::time_and_thread_filter_t& filter,
                                                         const options_t& options, bool spe) {
        // These tables live until the callback returns, so the memory printed for the writing
        // phase includes them as well as what the writer builds itself.
        const auto tables = timed_call_paths(report, filter, options, samples);
        std::cout << "functions " << (tables.functions ? tables.functions->rows.size() : 0) << std::endl;
        const phase_clock_t start;
        // The writer's own result goes back to the driver, so timing does not change how the run
        // is judged.
        const bool written_whole = write_tables(root, report, filter, options, spe);
        print_phase("tables (get_call_paths and CSV, all columns)", start, samples);
        return written_whole;
    };
    // clean_report keeps its default and generate_spe_report is not wrapped, so a rebuild that
    // does happen prints no timing line.
    options_t options;
    options.backtrace = false;
    options.all_columns = true;
    options.csv_path = csv_dir.string();
    if (process_capture(capture_root, options, services) == capture_outcome_t::failed) {
        std::cout << "the capture failed" << std::endl;
    }
}

void time_report_phases(const boost::filesystem::path& capture_root, std::uint64_t samples)
{
    output_file_registry_t written;
    capture_services_t services = capture_services_t::production(written);
    services.generate_bt_report = timed_rebuild(services.generate_bt_report, samples);
    // Stands in for the production table step: it times get_call_paths and writes no CSV files.
    services.summarise_profile = [samples](const boost::filesystem::path&,
                                           const analysis::report::samples_report_base_t& report,
                                           const analysis::report::time_and_thread_filter_t& filter,
                                           const options_t& options, bool) {
        const auto tables = timed_call_paths(report, filter, options, samples);
        // Says so when the result holds no call paths, because the times just printed would then
        // not describe a full build.
        if (!tables.call_paths) {
            std::cout << "get_call_paths built no call paths" << std::endl;
        }
        // Reports success to the driver even when no call paths were built, so the run carries on
        // and the message above is the only sign.
        return true;
    };
    options_t options;
    options.spe = false;
    options.clean_report = true;
    if (process_capture(capture_root, options, services) == capture_outcome_t::failed) {
        std::cout << "the capture failed" << std::endl;
    }
}

}
