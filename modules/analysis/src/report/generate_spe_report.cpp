#include "analysis/report/generate_spe_report.hpp"

#include "report_task.hpp"

#include <stdexcept>

namespace corvane::analysis::report {
namespace {

/// Pass two opens an SPE stream for every machine whether or not the capture holds SPE data, so
/// only a stream with records needs the SPE mapping, which this build lacks; without records the
/// rebuilt database stays empty and the report has no contents.
class spe_samples_absent_t final : public report_sample_mapper_t {
public:
    bool map_stream(std::uint64_t, capture_stream_reader_t& samples) override
    {
        if (samples.next().has_value()) {
            throw std::runtime_error("SPE report generation is not available in this build");
        }
        return true;
    }
    void write_metadata() override {}
    void release() noexcept override {}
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
    report_task_kind_t kind;
    kind.kind = report_kind_t::spe;
    kind.make_mapper = [](const report_rebuild_inputs_t&) -> std::unique_ptr<report_sample_mapper_t> {
        return std::make_unique<spe_samples_absent_t>();
    };
    // This build writes no SPE database with contents, so one found on disk is rebuilt.
    kind.load = [](std::unique_ptr<report_db_root_t>&) { return false; };
    switch (run_report_task(kind, cancelled, options, result, capture_db, image_map, jitted_code, progress)) {
    case report_task_outcome_t::empty:
        return std::make_unique<spe_report_t>();
    case report_task_outcome_t::loaded:
    case report_task_outcome_t::cancelled:
        break;
    }
    return nullptr;
}

}
