/*
 * Builds an SPE report by giving run_report_task the parts specific to this kind: a factory for
 * the sample mapper and a callback that loads the report. The mapper feeds the samples to the
 * stream processor and writes metadata for the symbols the processor has gathered. The callback
 * leaves its report in a local variable, and the outcome of the task decides what the caller gets.
 */
#include "analysis/report/generate_spe_report.hpp"

#include "profile_sample_mapper.hpp"

#include "analysis/report/load_spe_report.hpp"
#include "analysis/report/report_db_write_root.hpp"
#include "analysis/report/write_symbol_metadata.hpp"

#include "core/simple_thread_executor.hpp"

namespace corvane::analysis::report {
namespace {

/// SPE samples go through the stream processor, one machine stream after the other; the
/// report's columns are the program's own, so its metadata names only symbols.
class spe_sample_mapper_t final : public profile_sample_mapper_t {
public:
    explicit spe_sample_mapper_t(const report_rebuild_inputs_t& inputs) : profile_sample_mapper_t(inputs) {}

    // Has to run after the samples are processed: both writes take their symbol uids from the
    // processor, and symbols it has not yet seen would be left out.
    void write_metadata() override
    {
        report_db_directory_t samples_directory(inputs_.writer, inputs_.samples_directory);
        write_spe_symbol_metadata(samples_directory, inputs_.metadata, processor_.symbol_uids());
        write_global_symbol_metadata(samples_directory, processor_.symbol_uids(), inputs_.image_map,
                                     inputs_.collector.header().image_hash);
    }

private:
    bool process(capture_stream_reader_t& samples, profile::profile_stream_context_t& context) override
    {
        return processor_.process_spe_samples(samples, *inputs_.capture_db.data_file(), context);
    }
};

}

std::unique_ptr<spe_report_t> generate_spe_report(cancellation_predicate_t& cancelled,
                                                  const analysis_options_t& options,
                                                  const db_generation_result_t& result,
                                                  const db::read::capture_db_root_t& capture_db,
                                                  const std::shared_ptr<const images::const_image_map_t>& image_map,
                                                  const images::jitted_code_map_wrapper_t& jitted_code,
                                                  abstract_progress_monitor_consumer_t<simple_progress_step_t>& progress)
{
    std::unique_ptr<spe_report_t> report;
    report_task_kind_t kind;
    kind.kind = report_kind_t::spe;
    kind.make_mapper = [](const report_rebuild_inputs_t& inputs) -> std::unique_ptr<report_sample_mapper_t> {
        return std::make_unique<spe_sample_mapper_t>(inputs);
    };
    // Captures locals by reference, so it may be called only while this function is running.
    kind.load = [&](std::unique_ptr<report_db_root_t>& root) {
        // Decodes the images the report names side by side, unless the run is serialized.
        simple_thread_executor_t executor(options.serialize);
        report = load_spe_report(result, image_map, root, cancelled, &executor);
        // A null report is passed on as false, so the task learns that nothing was loaded.
        return report != nullptr;
    };
    switch (run_report_task(kind, cancelled, options, result, capture_db, image_map, jitted_code, progress)) {
    case report_task_outcome_t::loaded:
        // Set by the load callback during the task.
        return report;
    case report_task_outcome_t::empty:
        // A run without samples gives a default-constructed report rather than null, which lets
        // callers tell it from a cancelled run.
        return std::make_unique<spe_report_t>();
    case report_task_outcome_t::cancelled:
        break;
    }
    return nullptr;
}

}
