#pragma once

#include "analysis/db/db_root_type_key.hpp"
#include "analysis/db/read/capture_db_root.hpp"
#include "analysis/db/read/db_metadata_reader.hpp"
#include "analysis/db/read/state_metadata_reader.hpp"
#include "analysis/db_generation_result.hpp"
#include "analysis/images/const_image_map.hpp"
#include "analysis/images/jitted_code_map_wrapper.hpp"
#include "analysis/report/backtrace_report.hpp"
#include "analysis/report/generate_bt_report.hpp"
#include "analysis/report/generate_spe_report.hpp"
#include "analysis/report/spe_report.hpp"
#include "analysis/report/get_report_dir_path.hpp"
#include "analysis/report/report_db_prefetch.hpp"
#include "analysis/report/report_db_root.hpp"
#include "analysis/report/report_db_write_root.hpp"
#include "captures/analysis_options.hpp"
#include "captures/capture_directory.hpp"
#include "jitdump/jitted_code_map.hpp"
#include "test_support/report_capture_writer.hpp"
#include "test_support/scratch_directory.hpp"

#include "core/abstract_progress_monitor_consumer.hpp"
#include "core/cancellation_predicate.hpp"
#include "core/simple_progress_step.hpp"
#include "db/read/db_metadata_file.hpp"
#include "db/read/db_page_mmap_file.hpp"
#include "db/read/db_root_base.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/nowide/fstream.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::test {

/// The progress a report task reports, one line per consumer call.
class recorded_progress_t final : public abstract_progress_monitor_consumer_t<simple_progress_step_t> {
public:
    void on_progress(simple_progress_step_t step, std::uint64_t, std::uint64_t done, std::uint64_t total,
                     std::uint64_t) override
    {
        std::ostringstream line;
        line << "progress " << step << " " << done << "/" << total;
        events.push_back(line.str());
        if (on_progress_hook) {
            on_progress_hook(done);
        }
    }
    void on_progress_continued(simple_progress_step_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) override
    {
        events.push_back("continued");
    }
    void on_step_finished(simple_progress_step_t step, std::uint64_t) override
    {
        std::ostringstream line;
        line << "step finished " << step;
        events.push_back(line.str());
    }
    void on_finished(std::uint64_t elapsed_ns) override
    {
        events.push_back("finished");
        finished_ns.push_back(elapsed_ns);
    }

    std::vector<std::string> events;
    std::vector<std::uint64_t> finished_ns;
    /// Called with the number of streams done at each forwarded progress report.
    std::function<void(std::uint64_t)> on_progress_hook;
};

/// Opens a report database folder as the report task does.
inline std::unique_ptr<analysis::report::report_db_root_t> open_report_root(const boost::filesystem::path& folder)
{
    return analysis::report::make_report_db_root(
        corvane::db::read::db_page_mmap_file_t::open(folder / "data.db"),
        corvane::db::read::decode_db_metadata_file(*corvane::db::read::db_page_mmap_file_t::open(folder / "index.db")));
}

/// A report database whose root holds the given first-level directories only; `fill` may write
/// tokens owned by the first of them.
inline void write_report_db_with_directories(
    const boost::filesystem::path& folder,
    const std::vector<std::uint64_t>& keys,
    const std::function<void(analysis::report::report_db_directory_t&)>& fill = {})
{
    boost::filesystem::remove_all(folder);
    boost::filesystem::create_directories(folder);
    const auto open = [](const boost::filesystem::path& p) {
        return boost::nowide::ofstream(p.string(), std::ios::binary | std::ios::trunc | std::ios::out);
    };
    analysis::report::report_db_write_root_t root(open(folder / "data.db"), open(folder / "index.db"));
    {
        std::vector<std::uint64_t> ids;
        for (const std::uint64_t key : keys) {
            ids.push_back(root.get_or_create_directory(0, key));
        }
        if (fill) {
            analysis::report::report_db_directory_t directory(root, ids.at(0));
            fill(directory);
        }
    }
    root.close();
}

/// A capture database written by the report capture writer, and one report task run on it at a
/// time with the inputs the driver gives it: the metadata read back, no images, no jitted code.
class report_task_fixture : public testing::Test {
protected:
    report_task_fixture() : capture_(scratch_.path() / "capture") {}

    /// The one process and thread of the machine; returns the thread's uid.
    std::uint64_t add_machine_thread(std::uint64_t machine)
    {
        const std::uint64_t upid = 100 + machine;
        const std::uint64_t utid = machine + 1;
        capture_.process(upid, machine, static_cast<std::int32_t>(upid), "app");
        capture_.thread(upid, utid, static_cast<std::int32_t>(upid), "app");
        return utid;
    }

    /// One machine stream per machine 0..machines-1, each with one thread and `samples` periodic
    /// samples of one frame in no mapping.
    void write_capture(std::uint64_t machines, std::uint64_t samples = 3)
    {
        for (std::uint64_t machine = 0; machine < machines; ++machine) {
            const std::uint64_t utid = add_machine_thread(machine);
            for (std::uint64_t i = 0; i < samples; ++i) {
                capture_sample_t sample;
                sample.machine = machine;
                sample.time = static_cast<std::int64_t>(1000 * (i + 1));
                sample.utid = utid;
                sample.chain = {{0x4000 + i, -1}};
                capture_.sample(sample);
            }
        }
        capture_.write();
    }

    /// One SPE stream per machine 0..machines-1, each with the samples of one thread in no
    /// mapping, and no backtrace samples.
    void write_spe_capture(std::uint64_t machines, std::uint64_t samples = 3)
    {
        for (std::uint64_t machine = 0; machine < machines; ++machine) {
            const std::uint64_t utid = add_machine_thread(machine);
            if (machine != 0) {
                capture_.machine_time_frame(machine, {0, 0, 1'000'000'000, std::nullopt});
            }
            for (std::uint64_t i = 0; i < samples; ++i) {
                capture_spe_sample_t sample;
                sample.machine = machine;
                sample.time = static_cast<std::int64_t>(1000 * (i + 1));
                sample.utid = utid;
                sample.address = 0x4000 + i;
                sample.counters = {{0, 20}, {1, 5}};
                sample.interval_presence = 1;
                sample.interval = 1000;
                capture_.spe_sample(sample);
            }
        }
        capture_.write();
    }

    template <typename Report>
    struct task_run_t {
        std::unique_ptr<Report> report;
        recorded_progress_t progress;
    };
    using run_t = task_run_t<analysis::report::backtrace_report_t>;
    using spe_run_t = task_run_t<analysis::report::spe_report_t>;

    /// Runs the backtrace report task; `watch` may hook into its progress first.
    std::unique_ptr<run_t> run_task(const analysis::analysis_options_t& options = {},
                                    const std::function<void(recorded_progress_t&)>& watch = {})
    {
        return run_with<analysis::report::backtrace_report_t>(analysis::report::generate_bt_report, options, watch);
    }

    /// Runs the SPE report task in the same way.
    std::unique_ptr<spe_run_t> run_spe_task(const analysis::analysis_options_t& options = {},
                                            const std::function<void(recorded_progress_t&)>& watch = {})
    {
        return run_with<analysis::report::spe_report_t>(analysis::report::generate_spe_report, options, watch);
    }

    template <typename Report, typename Task>
    std::unique_ptr<task_run_t<Report>> run_with(Task task,
                                                 const analysis::analysis_options_t& options,
                                                 const std::function<void(recorded_progress_t&)>& watch)
    {
        auto run = std::make_unique<task_run_t<Report>>();
        if (watch) {
            watch(run->progress);
        }
        auto result = generation_result();
        const auto capture_db = corvane::db::read::open_db_root<analysis::db::db_root_type_key_t>(
            result->directory.index_db, result->directory.data_db);
        const jitdump::jitted_code_map_t code;
        const analysis::images::jitted_code_map_wrapper_t wrapper(code, result->metadata.process_model,
                                                                  result->metadata.virtual_machines);
        run->report = task(*cancelled_, options, *result, capture_db, image_map_, wrapper, run->progress);
        // The report points into the generation result; keep it for as long as the run.
        results_.push_back(std::move(result));
        return run;
    }

    /// The generation result of the capture as the driver holds it for a reused database.
    std::unique_ptr<analysis::db_generation_result_t> generation_result() const
    {
        const analysis::capture_directory_t directory(capture_.capture_root());
        auto result = std::make_unique<analysis::db_generation_result_t>(directory);
        result->metadata = analysis::db::read::read_db_metadata_set(
            directory, *analysis::db::read::read_state_metadata(directory.db));
        result->jitdump_files = jitdump_files_;
        result->regenerate_reports = regenerate_reports_;
        result->report_db_prefetch = report_db_prefetch_;
        return result;
    }

    boost::filesystem::path report_dir() const
    {
        return capture_.capture_root() / "report-new" / "samples";
    }

    boost::filesystem::path spe_report_dir() const
    {
        return capture_.capture_root() / "report-new" / "spe";
    }

    /// The entries of report-new, by name.
    std::set<std::string> report_new_entries() const
    {
        std::set<std::string> names;
        const auto folder = capture_.capture_root() / "report-new";
        if (boost::filesystem::is_directory(folder)) {
            for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
                names.insert(entry.path().filename().string());
            }
        }
        return names;
    }

    scratch_directory_t scratch_;
    report_capture_writer_t capture_;
    /// A flag cannot be lowered again: a later run gets a new one.
    void reset_cancellation() { cancelled_ = std::make_unique<cancellation_predicate_t>(); }

    std::unique_ptr<cancellation_predicate_t> cancelled_ = std::make_unique<cancellation_predicate_t>();
    std::shared_ptr<const analysis::images::const_image_map_t> image_map_ =
        std::make_shared<const analysis::images::const_image_map_t>();
    std::set<std::string> jitdump_files_;
    bool regenerate_reports_ = false;
    std::shared_ptr<analysis::report::report_db_prefetch_t> report_db_prefetch_;
    std::vector<std::unique_ptr<analysis::db_generation_result_t>> results_;
};

}
