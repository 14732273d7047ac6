#pragma once

#include "analysis/db/db_metadata.hpp"
#include "analysis/db/db_root_type_key.hpp"
#include "analysis/db/read/capture_db_root.hpp"
#include "analysis/db_generation_result.hpp"
#include "analysis/images/const_image_map.hpp"
#include "analysis/images/image_map.hpp"
#include "analysis/images/jitted_code_collector.hpp"
#include "analysis/images/jitted_code_map_wrapper.hpp"
#include "analysis/report/get_report_dir_path.hpp"
#include "analysis/report/report_db_root.hpp"
#include "analysis/report/report_db_write_root.hpp"
#include "captures/analysis_options.hpp"

#include "core/abstract_progress_monitor_consumer.hpp"
#include "core/cancellation_predicate.hpp"
#include "core/simple_progress_step.hpp"
#include "db/codec/l1_index_entry.hpp"
#include "db/read/db_stream_index_reader.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace corvane::analysis::report {

/// The entries of one capture stream in entry order.
using capture_stream_reader_t = corvane::db::read::db_stream_index_reader_t<corvane::db::l1_index_entry_t>;

/// What a rebuild lends the mapping of its samples; everything lives until the mapper is gone.
struct report_rebuild_inputs_t {
    report_db_write_root_t& writer;
    /// The samples directory of the report database, under the root.
    std::uint64_t samples_directory;
    images::image_map_t& image_map;
    images::jitted_code_collector_t& collector;
    const db::db_metadata_t& metadata;
    /// The capture database, whose data.db holds the sample records.
    const db::read::capture_db_root_t& capture_db;
    const cancellation_predicate_t& cancelled;
};

/// The part of a rebuild that depends on the report's kind: it maps the capture streams of its
/// samples one by one and then writes the report's profile metadata.
class report_sample_mapper_t {
public:
    virtual ~report_sample_mapper_t() = default;
    /// Maps the samples of one machine's capture stream; false when cancellation stopped it. The
    /// stream's thread writers are released before it returns, also when it throws.
    virtual bool map_stream(std::uint64_t machine, capture_stream_reader_t& samples) = 0;
    /// Writes the metadata tokens once every stream was mapped.
    virtual void write_metadata() = 0;
    /// Lets go of every writer the mapper holds of the report database, which then writes what
    /// they buffered; due before the database is closed.
    virtual void release() noexcept = 0;

protected:
    report_sample_mapper_t() = default;
    report_sample_mapper_t(const report_sample_mapper_t&) = default;
    report_sample_mapper_t& operator=(const report_sample_mapper_t&) = default;
};

/// One kind of report task.
struct report_task_kind_t {
    report_kind_t kind = report_kind_t::backtrace;
    std::function<std::unique_ptr<report_sample_mapper_t>(const report_rebuild_inputs_t&)> make_mapper;
    /// Loads an opened report database: true when it gave a report, which then owns the root;
    /// false leaves the root to the caller.
    std::function<bool(std::unique_ptr<report_db_root_t>&)> load;
};

enum class report_task_outcome_t {
    /// The kind's loader gave a report.
    loaded,
    /// The rebuilt database holds nothing: a report without contents.
    empty,
    /// Cancellation stopped the load or the rebuild.
    cancelled,
};

/// The body both report tasks share: reuses the report database when it is there, current and
/// not to be rebuilt; otherwise rebuilds it in a build folder that replaces the report folder
/// once the database and its jitted-code metadata are complete, and loads it.
report_task_outcome_t run_report_task(const report_task_kind_t& kind,
                                      const cancellation_predicate_t& cancelled,
                                      const analysis_options_t& options,
                                      const db_generation_result_t& result,
                                      const db::read::capture_db_root_t& capture_db,
                                      const std::shared_ptr<const images::const_image_map_t>& image_map,
                                      const images::jitted_code_map_wrapper_t& jitted_code,
                                      abstract_progress_monitor_consumer_t<simple_progress_step_t>& progress);

}
