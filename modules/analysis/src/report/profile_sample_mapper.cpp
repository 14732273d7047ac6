/*
 * Runs the derived class's process over the samples of one machine, in a context made for that
 * stream, and releases the context's thread writers on both the normal and the throwing way out.
 */
#include "profile_sample_mapper.hpp"

namespace corvane::analysis::report {

profile_sample_mapper_t::profile_sample_mapper_t(const report_rebuild_inputs_t& inputs)
    : inputs_(inputs),
      processor_(inputs.writer, inputs.samples_directory, inputs.collector, inputs.cancelled, inputs.metadata,
                 inputs.image_map)
{
}

bool profile_sample_mapper_t::map_stream(std::uint64_t machine, capture_stream_reader_t& samples)
{
    profile::profile_stream_context_t context = profile::make_profile_stream_context(machine, inputs_.metadata.process_model);
    bool complete = false;
    try {
        complete = process(samples, context);
    }
    catch (...) {
        processor_.clear_stream_writers(context);
        // Rethrown after the cleanup, so the caller still gets the original exception.
        throw;
    }
    processor_.clear_stream_writers(context);
    return complete;
}

}
