#include "report_task.hpp"

#include "open_report_db.hpp"

#include "analysis/db/read/db_metadata_reader.hpp"
#include "analysis/report/get_report_dir_path.hpp"
#include "analysis/report/jitdump_metadata_hash.hpp"
#include "analysis/report/records_read_ahead.hpp"
#include "analysis/report/report_db_prefetch.hpp"
#include "analysis/report/report_build_folder.hpp"
#include "analysis/report/write_jitdump_metadata.hpp"

#include "core/assertion_failure.hpp"
#include "core/filesystem/real_folder.hpp"
#include "core/log_record.hpp"
#include "core/rate_limiting_progress_monitor.hpp"
#include "core/simple_thread_executor.hpp"
#include "db/read/db_root_base.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/nowide/fstream.hpp>

#include <algorithm>
#include <vector>

namespace corvane::analysis::report {
namespace {

namespace fs = boost::filesystem;

using progress_consumer_t = abstract_progress_monitor_consumer_t<simple_progress_step_t>;
using rebuild_monitor_t =
    rate_limiting_progress_monitor_t<simple_progress_step_t, simple_progress_step_t::start, simple_progress_step_t::done>;

boost::nowide::ofstream open_output(const fs::path& path)
{
    return boost::nowide::ofstream(fs::absolute(path).string(), std::ios::binary | std::ios::trunc | std::ios::out);
}

/// The first-level key of the capture database whose streams hold the kind's samples.
db::db_root_type_key_t capture_samples_key(report_kind_t kind) noexcept
{
    return kind == report_kind_t::spe ? db::db_root_type_key_t::spe_samples : db::db_root_type_key_t::backtrace_samples;
}

/// The machines of the capture directory, ascending.
std::vector<std::uint64_t> machine_keys(const db::read::capture_db_root_t& capture_db, std::uint64_t directory)
{
    std::vector<std::uint64_t> keys;
    for (const auto& [key, id] : capture_db.child_streams(directory)) {
        keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

struct rebuild_t {
    const report_task_kind_t& kind;
    const cancellation_predicate_t& cancelled;
    const db_generation_result_t& result;
    const db::read::capture_db_root_t& capture_db;
    const std::shared_ptr<const images::const_image_map_t>& image_map;
    progress_consumer_t& progress;
    bool serialize;

    /// Maps every capture stream of the kind's samples and writes the profile metadata; false
    /// when cancellation stopped the mapping. A capture without samples of the kind gets no
    /// samples directory, no metadata and no progress report.
    bool map_samples(report_db_write_root_t& writer, images::jitted_code_collector_t& collector) const
    {
        const auto& map = capture_db.directory_map();
        const auto parents_it = map.find(corvane::db::root_id);
        CORVANE_CHECK(parents_it != map.end());
        const auto key_it = parents_it->second.find(static_cast<std::uint64_t>(capture_samples_key(kind.kind)));
        if (key_it == parents_it->second.end()) {
            return true;
        }
        const std::uint64_t directory = key_it->second;
        const std::vector<std::uint64_t> machines = machine_keys(capture_db, directory);

        // Every image the samples name is looked up, and its first lookup decodes its records:
        // decoded ahead on every core instead, they are mostly there when the mapping, on one
        // thread, gets to them.
        simple_thread_executor_t executor(serialize);
        records_read_ahead_t ahead(
            image_maps_named_by(*image_map, db::read::referenced_executable_paths(result.metadata.executable_paths)),
            &executor);
        ahead.finish();

        rebuild_monitor_t monitor(progress);
        const std::uint64_t samples_directory = writer.get_or_create_directory(corvane::db::root_id, samples_directory_key(kind.kind));
        images::image_map_t task_image_map(image_map);
        const std::unique_ptr<report_sample_mapper_t> mapper = kind.make_mapper(
            {writer, samples_directory, task_image_map, collector, result.metadata, capture_db, cancelled});
        for (std::size_t i = 0; i < machines.size(); ++i) {
            const std::uint64_t stream = corvane::db::read::find_child(capture_db.stream_map(), directory, machines[i]);
            capture_stream_reader_t samples = capture_db.read_stream(stream);
            monitor.update_step(simple_progress_step_t::active, i, machines.size());
            if (!mapper->map_stream(machines[i], samples)) {
                return false;
            }
        }
        mapper->write_metadata();
        monitor.update_step(simple_progress_step_t::done, 0, 0);
        mapper->release();
        return true;
    }

    /// Builds the database in a build folder and puts it in the report folder's place; false when
    /// cancellation stopped it, which leaves no report folder.
    bool run(const fs::path& report_dir, const images::jitted_code_map_wrapper_t& jitted_code) const
    {
        report_build_folder_t folder(report_dir);
        images::jitted_code_collector_t collector(report_dir, hash_image_files(result.jitdump_files), jitted_code);
        {
            report_db_write_root_t writer(open_output(folder.path() / "data.db"), open_output(folder.path() / "index.db"));
            if (!map_samples(writer, collector)) {
                return false;
            }
            if (!result.jitdump_files.empty()) {
                write_jitdump_metadata(folder.path() / "jitdump", result.directory.jitdumps,
                                       take_sorted_jitted_records(collector), collector.header());
            }
            // Throws when any write of the database failed, so such a database never takes the
            // report folder's place.
            writer.close();
        }
        folder.commit();
        return true;
    }
};

/// Whatever stands at a report folder's place and is not a folder of its own (a link to a folder
/// elsewhere, a file) is replaced by a new folder with a warning, so that nothing is read, removed
/// or written through it. A missing folder is left to the rebuild, which creates it.
void replace_unless_real_folder(const fs::path& folder)
{
    if (fs::exists(fs::symlink_status(folder)) && !filesystem::is_real_folder(folder)
        && filesystem::make_real_folder(folder)) {
        CORVANE_LOG(error) << "WARNING: " << filesystem::replaced_folder_warning(folder);
    }
}

bool rebuild_forced(const analysis_options_t& options, const db_generation_result_t& result)
{
    return options.clean || options.clean_report || result.regenerate_reports;
}

/// What the reload finds in a rebuilt folder: a database worth loading, or nothing in data.db.
bool holds_samples_or_metadata(const fs::path& report_dir)
{
    return fs::is_directory(report_dir) && !fs::is_empty(report_dir / "index.db") && !fs::is_empty(report_dir / "data.db");
}

}

report_task_outcome_t run_report_task(const report_task_kind_t& kind,
                                      const cancellation_predicate_t& cancelled,
                                      const analysis_options_t& options,
                                      const db_generation_result_t& result,
                                      const db::read::capture_db_root_t& capture_db,
                                      const std::shared_ptr<const images::const_image_map_t>& image_map,
                                      const images::jitted_code_map_wrapper_t& jitted_code,
                                      progress_consumer_t& progress)
{
    const fs::path report_dir = get_report_dir_path(result, kind.kind);
    replace_unless_real_folder(report_dir.parent_path());
    replace_unless_real_folder(report_dir);
    if (!rebuild_forced(options, result) && is_report_db_openable(report_dir)) {
        std::unique_ptr<report_db_root_t> root =
            result.report_db_prefetch != nullptr ? result.report_db_prefetch->take(report_dir) : nullptr;
        if (root == nullptr) {
            root = open_report_db(report_dir);
        }
        if (kind.load(root)) {
            progress.on_finished(0);
            return report_task_outcome_t::loaded;
        }
        // A load that cancellation stopped says nothing about the database: it stays for the
        // next run.
        if (cancelled()) {
            return report_task_outcome_t::cancelled;
        }
    }
    else if (!rebuild_forced(options, result) && is_report_db_empty(report_dir)
             && is_jitdump_metadata_current(result, result.jitdump_files, kind.kind)) {
        // Reported as its rebuild would be, which maps nothing: without a progress line.
        return report_task_outcome_t::empty;
    }

    // The rebuild removes the folder: its opening ahead ends, and lets go of it, first.
    if (result.report_db_prefetch != nullptr) {
        result.report_db_prefetch->drop(report_dir);
    }
    const rebuild_t rebuild{kind, cancelled, result, capture_db, image_map, progress, options.serialize};
    if (!rebuild.run(report_dir, jitted_code)) {
        return report_task_outcome_t::cancelled;
    }

    if (!holds_samples_or_metadata(report_dir)) {
        return report_task_outcome_t::empty;
    }
    std::unique_ptr<report_db_root_t> root = open_report_db(report_dir);
    if (kind.load(root)) {
        return report_task_outcome_t::loaded;
    }
    if (cancelled()) {
        return report_task_outcome_t::cancelled;
    }
    CORVANE_FAIL("report_metadata != nullptr");
}

}
