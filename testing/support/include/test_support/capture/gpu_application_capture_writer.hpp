#pragma once

#include "test_support/capture/frame.hpp"
#include "test_support/capture/gpu_counter_descriptions.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <vector>

namespace corvane::test {

/// The application thread of a GPU capture and when it runs on CPU 0, in nanoseconds of the
/// monotonic clock: switched in at `runs_from`, sampled nine times every `sample_every` from
/// `runs_from` + `sample_every`, switched out at `runs_to`.
struct gpu_application_t {
    std::uint32_t process = 0;
    std::uint32_t thread = 0;
    std::uint64_t runs_from = 0;
    std::uint64_t sample_every = 0;
    std::uint64_t runs_to = 0;
};

/// Writes a GPU capture around its channel frames: captured.xml (with the configured GPU
/// counters), session.xml, counters.xml, events.xml and one data file holding the summary frame
/// (t0, two cores), the perf attributes and the names of the application's process ("cl-app")
/// and thread ("cl-worker"), the channel frames as given, then the application's perf records.
void write_gpu_application_capture(const boost::filesystem::path& root, std::uint64_t t0, const gpu_counters_t& counters,
                                   const gpu_application_t& application, const std::vector<frame_t>& channel_frames);

}
