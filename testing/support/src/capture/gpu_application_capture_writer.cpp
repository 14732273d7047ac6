/*
 * Writes a capture of one application thread around GPU channel frames that the caller has already
 * built. The thread is switched in, sampled nine times and switched out on CPU 0, and these perf
 * records go after the channel frames in the data file.
 */
#include "test_support/capture/gpu_application_capture_writer.hpp"

#include "test_support/capture/perf_workload_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"

namespace corvane::test {

void write_gpu_application_capture(const boost::filesystem::path& root, std::uint64_t t0, const gpu_counters_t& counters,
                                   const gpu_application_t& application, const std::vector<frame_t>& channel_frames)
{
    const capture_writer_t capture(root);
    write_gpu_descriptions(capture, counters, "gpu-board");

    data_file_builder_t file;
    file.frame(summary_frame_at(static_cast<std::int64_t>(t0), 2, 0x41d03, "Faldron-Wren"));
    perf_workload_writer_t workload = perf_workload_writer_t::with_context_switches(2);
    const workload_task_t worker{application.process, application.thread};
    workload.running_process(worker.pid, "/usr/bin/cl-app", "cl-app", {}).running_thread(worker, "cl-worker");
    workload.context_switch(application.runs_from, 0, {0, 0}, worker);
    // Samples fall at one to nine periods after runs_from, so runs_to must lie beyond the ninth
    // for all of them to hit the running thread. The first address steps from 0x400000 to
    // 0x400080, while 0x401000 stays the same.
    for (std::uint64_t k = 0; k < 9; ++k) {
        workload.sample(application.runs_from + (k + 1) * application.sample_every, 0, worker, {},
                        {0x400000 + 0x10 * k, 0x401000});
    }
    workload.context_switch(application.runs_to, 0, worker, {0, 0});
    file.frame(workload.attributes_frame());
    file.frame(workload.tasks_frame());
    for (const frame_t& frame : channel_frames) {
        file.frame(frame);
    }
    file.frame(workload.perf_frame());
    capture.write_data_file(0, file);
}

}
