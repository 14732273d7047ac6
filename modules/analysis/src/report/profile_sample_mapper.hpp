#pragma once

#include "report_task.hpp"

#include "analysis/profile/profile_stream_processor.hpp"

namespace corvane::analysis::report {

/// A sample mapper over the stream processor: one context per machine stream, whose thread
/// writers are released when the stream is done, also when mapping it throws.
class profile_sample_mapper_t : public report_sample_mapper_t {
public:
    bool map_stream(std::uint64_t machine, capture_stream_reader_t& samples) final;
    void release() noexcept final { processor_.release_directories(); }

protected:
    explicit profile_sample_mapper_t(const report_rebuild_inputs_t& inputs);

    /// Maps the samples of the kind; false when cancellation stopped it.
    virtual bool process(capture_stream_reader_t& samples, profile::profile_stream_context_t& context) = 0;

    report_rebuild_inputs_t inputs_;
    profile::profile_stream_processor_t processor_;
};

}
