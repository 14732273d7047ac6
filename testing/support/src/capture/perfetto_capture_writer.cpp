/*
 * Builds a small two-core capture on disk around Perfetto channels. write puts the descriptions in
 * place, then a single data file that opens with the summary frame and goes on with the frames of
 * each channel, in the order the channels were given.
 */
#include "test_support/capture/perfetto_capture_writer.hpp"

#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"

namespace corvane::test {

std::string perfetto_capture_t::channel_stream(const std::string& trace)
{
    // The qualifier is needed because the member of the same name hides the namespace function.
    return test::channel_stream("PERFETTO", trace);
}

void perfetto_capture_t::write(const boost::filesystem::path& root, const std::vector<perfetto_channel_t>& channels,
                               const std::string& gpus)
{
    const capture_writer_t capture(root);
    captured_xml_t captured;
    captured.target_name = "gpu-board";
    captured.cores = 2;
    captured.body = gpus;
    counters_xml_t counters;
    // Two CPUs, to agree with cores above and with the count passed to summary_frame_at.
    counters.cpus = {{0, 0}, {1, 0}};
    capture.write_descriptions(captured, {}, counters, {});

    data_file_builder_t file;
    file.frame(summary_frame_at(static_cast<std::int64_t>(t0), 2, 0x41d03, "Faldron-Wren"));
    for (const perfetto_channel_t& channel : channels) {
        for (const frame_t& frame : channel_frames(channel.fd, channel_stream(channel.trace), channel.cuts)) {
            file.frame(frame);
        }
    }
    capture.write_data_file(0, file);
}

}
