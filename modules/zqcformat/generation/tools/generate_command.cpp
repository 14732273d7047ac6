/*
 * Replaces the database of one capture directory with a freshly generated one and reports what the
 * run cost. The old database is removed and the input size counted first; generate_db then drives
 * a progress consumer that collects the time of each step and the highest anonymous memory
 * sampled. Processor time and peak resident memory are read straight after the run, before the new
 * database is opened to count its records. A failed run prints its result line alone and returns
 * 1.
 */
#include "generate_command.hpp"

#include "zqcformat/generation/generate_db.hpp"

#include "test_support/capture_db_reader.hpp"

#include "core/abstract_progress_monitor_consumer.hpp"
#include "core/process_status.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/regex.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <iomanip>
#include <map>
#include <string>

namespace corvane::tools {
namespace {

using zqcformat::capture::analysis_result_t;
using zqcformat::capture::zqcformat_progress_step_t;
using clock_type = std::chrono::steady_clock;

/// Notes when each step ends and samples the anonymous memory at every report.
class timing_progress_t final : public abstract_progress_monitor_consumer_t<zqcformat_progress_step_t> {
public:
    void on_progress(zqcformat_progress_step_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) override
    {
        sample_memory();
    }
    void on_progress_continued(zqcformat_progress_step_t, std::uint64_t, std::uint64_t, std::uint64_t,
                               std::uint64_t) override
    {
        sample_memory();
    }
    void on_step_finished(zqcformat_progress_step_t step, std::uint64_t) override
    {
        sample_memory();
        const auto now = clock_type::now();
        // A step is charged with all the time since the previous step finished, or since
        // construction for the first. With finishes 2 s and 5 s after construction, the steps get
        // 2 s and 3 s. A step that finishes more than once adds up its times.
        step_seconds[step] += std::chrono::duration<double>(now - last_).count();
        last_ = now;
    }
    void on_finished(std::uint64_t) override { sample_memory(); }

    // Reads the process status at most once in 20 ms, however often progress is reported, so that
    // measuring does not slow the run it measures. The kept value is the highest sample, so a
    // shorter spike between two samples does not show.
    void sample_memory()
    {
        const auto now = clock_type::now();
        if (now - last_sample_ >= std::chrono::milliseconds(20)) {
            last_sample_ = now;
            peak_anonymous_kib = std::max(peak_anonymous_kib, process_status_kib("RssAnon"));
        }
    }

    std::map<zqcformat_progress_step_t, double> step_seconds;
    std::uint64_t peak_anonymous_kib = 0;

private:
    // Starts at construction, so the object must be made right before generation begins, or the
    // first step is charged with the time in between.
    clock_type::time_point last_ = clock_type::now();
    clock_type::time_point last_sample_{};
};

/// The bytes of the numbered data files, the capture data that generation reads.
std::uint64_t capture_data_bytes(const boost::filesystem::path& dir)
{
    // regex_match must cover the whole name: "0000000012" counts, while "0000000012.tmp" or a name
    // of nine digits does not.
    static const boost::regex numbered("[0-9]{10}");
    std::uint64_t total = 0;
    // Looks at the directory's own entries only and does not descend into subdirectories.
    for (const auto& entry : boost::filesystem::directory_iterator(dir)) {
        if (boost::filesystem::is_regular_file(entry.path())
            && boost::regex_match(entry.path().filename().string(), numbered)) {
            total += boost::filesystem::file_size(entry.path());
        }
    }
    return total;
}

const char* step_name(zqcformat_progress_step_t step)
{
    // Without a default case, a compiler that warns about unhandled enumerators can point out a
    // step added later; until it has a name here it prints as "?".
    switch (step) {
    case zqcformat_progress_step_t::start: return "start";
    case zqcformat_progress_step_t::pass_one: return "pass one";
    case zqcformat_progress_step_t::index_external_channels: return "index external channels";
    case zqcformat_progress_step_t::index_frames: return "index frames";
    case zqcformat_progress_step_t::index_spe_tables: return "index SPE tables";
    case zqcformat_progress_step_t::index_external_order: return "index external order";
    case zqcformat_progress_step_t::index_database_setup: return "database setup";
    case zqcformat_progress_step_t::pass_two: return "pass two";
    case zqcformat_progress_step_t::done: return "done";
    }
    return "?";
}

}

int run_generate_command(const boost::filesystem::path& capture_dir, std::ostream& out)
{
    const analysis::capture_directory_t directory(capture_dir);
    boost::filesystem::remove_all(directory.db);
    const std::uint64_t bytes = capture_data_bytes(directory.root);

    cancellation_predicate_t cancelled;
    timing_progress_t progress;
    const auto start = clock_type::now();
    const analysis_result_t result = zqcformat::capture::generate_db(cancelled, directory, progress);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    progress.sample_memory();
    // These figures cover the whole process since it started, all threads included, not just
    // generate_db. On Linux ru_maxrss is a high-water mark in KiB.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On a loaded machine the processor time tells more than the wall time.
    const auto processor_seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double cpu_seconds = processor_seconds(usage.ru_utime) + processor_seconds(usage.ru_stime);
    const std::uint64_t peak_rss_kib = static_cast<std::uint64_t>(usage.ru_maxrss);
    out << "result " << result << "\n";
    if (result != analysis_result_t::success) {
        return 1;
    }

    // Counted after the run, so that reading the database adds nothing to the figures above.
    const test::capture_db_reader_t reader(directory.db);
    using key_t = analysis::db::db_root_type_key_t;
    // Backtraces are read once and start the sum, so the loop names only the other three kinds.
    // SPE records are not part of the total; they get a line of their own below.
    const std::uint64_t backtraces = reader.raw_records(key_t::backtrace_samples).size();
    std::uint64_t records = backtraces;
    for (const key_t key : {key_t::annotations, key_t::idle, key_t::scheduler}) {
        records += reader.raw_records(key).size();
    }

    out << std::fixed << std::setprecision(3);
    out << "capture data " << bytes << " bytes\n";
    // The map is sorted by enumerator value, so the steps print in the order of the enum, whatever
    // order they finished in.
    for (const auto& [step, step_seconds] : progress.step_seconds) {
        // The precision stays set on the stream, so it is put back to 3 after each percentage: 0.5
        // s of a 2 s run prints as "0.500 s (25.0%)".
        out << "  " << step_name(step) << " " << step_seconds << " s (" << std::setprecision(1)
            << 100.0 * step_seconds / seconds << "%)\n"
            << std::setprecision(3);
    }
    out << "whole generation " << seconds << " s, " << static_cast<double>(bytes) / 1e6 / seconds << " MB/s (processor "
        << cpu_seconds << " s, " << static_cast<double>(bytes) / 1e6 / cpu_seconds << " MB/s)\n";
    out << "database records " << records << " (" << static_cast<double>(records) / seconds << "/s), backtraces "
        << backtraces << " (" << static_cast<double>(backtraces) / seconds << "/s)\n";
    const std::uint64_t spe = reader.raw_records(key_t::spe_samples).size();
    if (spe != 0) {
        out << "SPE records " << spe << " (" << static_cast<double>(spe) / seconds << "/s)\n";
    }
    // Integer division drops the remainder, so 2047 KiB prints as 1 MiB.
    out << "peak RSS " << peak_rss_kib / 1024 << " MiB, peak anonymous " << progress.peak_anonymous_kib / 1024
        << " MiB\n";
    return 0;
}

}
