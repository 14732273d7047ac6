#include "zqcformat/external/estate_annotate.hpp"

#include "core/codec_error.hpp"
#include "core/quoted_text.hpp"
#include "test_support/capture/annotation_stream_writer.hpp"
#include "test_support/channels/channel_feed.hpp"
#include "test_support/channels/recording_sinks.hpp"
#include "test_support/largest_allocation.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

using test::annotation_body_t;
using test::annotation_counter_t;
using test::annotation_stream_writer_t;
using test_support::channels::stream_bytes;

constexpr std::uint32_t thread = 2001;
constexpr std::uint32_t process = 2000;

/// Takes the counter definitions of one pass-two run, one line each; the rest of the machine's
/// processing is not the annotation channel's to call.
class recording_definitions_t final : public trace_channel_services_t {
public:
    std::optional<std::uint32_t> process_tracepoint(state::delta_timestamp_t, std::uint32_t,
                                                    const std::optional<pass_two::task_id_t>&,
                                                    const ds::ftrace::tracepoint_format_t&,
                                                    std::span<const std::byte>) override
    {
        throw std::logic_error("process_tracepoint");
    }
    void emit_idle(state::delta_timestamp_t, std::uint32_t, std::uint32_t) override
    {
        throw std::logic_error("emit_idle");
    }
    void process_marker(state::delta_timestamp_t, std::uint32_t, bool, std::uint32_t, std::string_view) override
    {
        throw std::logic_error("process_marker");
    }
    const capture::detail::cpufreq_counter_series_mapper_t& cpu_frequencies() const override
    {
        throw std::logic_error("cpu_frequencies");
    }
    const capture::detail::tracepoint_counter_series_mapper_t& tracepoint_counters() const override
    {
        throw std::logic_error("tracepoint_counters");
    }

    void insert_counter_definition(std::uint32_t key, std::uint8_t key_kind, base_counter_t d) override
    {
        std::string activities;
        for (const activity_t& a : d.activities) {
            char colour[16];
            std::snprintf(colour, sizeof colour, "0x%08X", static_cast<unsigned>(a.colour));
            activities += (activities.empty() ? "" : ",") + corvane::quoted(a.name) + ":" + colour;
        }
        char colour[16];
        std::snprintf(colour, sizeof colour, "0x%08X", static_cast<unsigned>(d.colour));
        const auto number = [](auto value) { return std::to_string(static_cast<int>(value)); };
        lines.push_back("definition key=" + std::to_string(key) + " kind=" + std::to_string(key_kind) +
                        " title=" + corvane::quoted(d.title) + " name=" + corvane::quoted(d.name) + " units=" + corvane::quoted(d.units) +
                        " description=" + corvane::quoted(d.description) + " class=" + number(d.counter_class) +
                        " display=" + number(d.counter_display) + " multiplier=" + std::to_string(d.multiplier) +
                        " composition=" + number(d.series_composition) + " rendering=" +
                        number(d.graph_rendering_type) + " average_selection=" + number(d.average_selection) +
                        " percentage=" + number(d.percentage) + " colour=" + colour + " activities=[" + activities +
                        "] device=" + number(d.device_type.basic_device_type) + ":" + corvane::quoted(d.device_type.name) +
                        " process_counter=" + number(d.is_process_counter));
    }

    std::vector<std::string> lines;
};

/// The handlers of one channel of a version in both passes. Every pass-two run gets its own
/// definitions, so that a split run's definitions can be compared with the whole stream's.
struct annotate_channel_t {
    explicit annotate_channel_t(std::uint8_t v = 3) : version(v) {}

    test_support::channels::pass_one_factory_t pass_one() const
    {
        return [v = version](pass_one_sink_t& sink) {
            return std::unique_ptr<pass_two::external_protocol_processor_t>(
                std::make_unique<estate_annotate_t<pass_one_sink_t>>(v, sink));
        };
    }

    test_support::channels::pass_two_factory_t pass_two()
    {
        return [this](pass_two_sink_t& sink) {
            runs.push_back(std::make_unique<recording_definitions_t>());
            return std::unique_ptr<pass_two::external_protocol_processor_t>(
                std::make_unique<estate_annotate_t<pass_two_sink_t>>(version, sink, *runs.back()));
        };
    }

    /// The definitions of the first run; a failure for every run that made others.
    std::vector<std::string> definitions() const
    {
        if (runs.empty()) {
            ADD_FAILURE() << "no pass-two run";
            return {};
        }
        for (std::size_t i = 1; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i]->lines, runs[0]->lines) << "the definitions of run " << i;
        }
        return runs[0]->lines;
    }

    std::uint8_t version;
    std::vector<std::unique_ptr<recording_definitions_t>> runs;
};

/// What both passes make of a stream: pass two's events and pass one's cuts, each the same at
/// every split of the stream, and the passes in agreement.
struct outcome_t {
    std::vector<std::string> pass_two;
    std::vector<std::string> pass_one;
    std::vector<std::string> definitions;
};

outcome_t run_both_passes(const std::string& stream_text, std::uint8_t version = 3)
{
    const std::vector<std::byte> stream = stream_bytes(stream_text);
    annotate_channel_t channel(version);
    outcome_t outcome;
    outcome.pass_two = test_support::channels::feed(channel.pass_two(), stream);
    outcome.pass_one = test_support::channels::feed(channel.pass_one(), stream);
    outcome.definitions = channel.definitions();
    annotate_channel_t parity(version);
    const test_support::channels::channel_handlers_t handlers{parity.pass_one(), parity.pass_two(), {}, {}, {}, {}};
    test_support::channels::check_parity(handlers, stream);
    for (const auto& starts : {test_support::channels::every_byte(stream.size()),
                               test_support::channels::random_frame_starts(stream.size(), 7)}) {
        test_support::channels::check_parity(handlers, stream, starts);
    }
    return outcome;
}

std::string cut_line(std::size_t at, const std::string& bounds)
{
    return "cut at=" + std::to_string(at) + " time=- bounds=" + bounds + " untimed_output=0";
}

TEST(estate_annotate, every_message_type_becomes_the_events_of_the_streams_task)
{
    annotation_counter_t frames;
    frames.key = 9;
    frames.divisor = 4;
    frames.title = "Frames";
    frames.name = "frames";
    test::annotation_job_t job_one;
    job_one.view_uid = 5;
    job_one.job_uid = 1;
    job_one.track_uid = 51;
    job_one.start = 200;
    job_one.duration = 30;
    job_one.colour = 0xFF00FF00;
    job_one.dependencies = {2, 3};
    job_one.name = "job one";
    annotation_stream_writer_t w(3, thread, process);
    w.track(5, 50, 0xFFFFFFFF, "before any time")
        .text(100, 2, "plain")
        .text(110, 3, 0xFF112233, "red")
        .channel_name(120, 7, 3, "Channel 3")
        .group_name(130, 7, "Group 7")
        .image(140, "picture", std::string("\x89PNG\0", 5))
        .bookmark(150, "mark")
        .bookmark(160, 0x80FF0000, "red mark")
        .counter(frames)
        .counter_value(900, 9, -5)
        .activity(910, 9, 3, 77)
        .activity(920, 9, 0, 77)
        .track(5, 51, 50, "after the texts")
        .job(job_one)
        .view(5, "Annotated view")
        .job_start(5, 2, 51, 240, 0xFF0000FF, "job two")
        .job_dependencies(5, 2, 250, 1, {4})
        .job_stop(5, 2, 260);
    const std::string stream = w.bytes();
    const outcome_t o = run_both_passes(stream);

    const std::string task = "task=2000/2001";
    EXPECT_EQ(o.pass_two, (std::vector<std::string>{
                              "cam_track_definition -1 " + task + " view_uid=5 track_uid=50 parent_track_uid=4294967295 "
                              "name=\"before any time\"",
                              "annotation_text 100 " + task + " source=1 channel=2 colour=0xFFD0D0D0 text=\"plain\"",
                              "annotation_text 110 " + task + " source=1 channel=3 colour=0xFF112233 text=\"red\"",
                              "annotation_text_name_channel 120 " + task + " source=1 group=7 channel=3 name=\"Channel 3\"",
                              "annotation_text_name_group 130 " + task + " source=1 group=7 name=\"Group 7\"",
                              "annotation_visual 140 " + task + " text=\"picture\" image=89504E4700",
                              "annotation_bookmark 150 " + task + " colour=0xFFD0D0D0 text=\"mark\"",
                              "annotation_bookmark 160 " + task + " colour=0x80FF0000 text=\"red mark\"",
                              "counter 900 core=- " + task + " counter=annotation:9 value=18446744073709551611",
                              "activity_switch 910 core=- task=77 counter=annotation:9 slot=3 activity=0",
                              "activity_stop 920 core=- task=77 counter=annotation:9 slot=0",
                              // The counter values and activities do not move the latest time.
                              "cam_track_definition 160 " + task + " view_uid=5 track_uid=51 parent_track_uid=50 "
                              "name=\"after the texts\"",
                              "cam_job 200 view_uid=5 job_uid=1 track_uid=51 duration=30 colour=0xFF00FF00 "
                              "value=4294967295 " + task + " name=\"job one\" label=\"\" dependencies=[2,3]",
                              "cam_view_definition 200 " + task + " view_uid=5 name=\"Annotated view\"",
                              "cam_job_start 240 view_uid=5 job_uid=2 track_uid=51 colour=0xFF0000FF " + task +
                                  " name=\"job two\" label=\"\"",
                              "cam_job_dependencies 250 view_uid=5 job_uid=2 value=1 " + task + " dependencies=[4]",
                              "cam_job_stop 260 view_uid=5 job_uid=2 " + task,
                          }));
    EXPECT_EQ(o.definitions, (std::vector<std::string>{
                                 "definition key=9 kind=0 title=\"Frames\" name=\"frames\" units=\"\" description=\"\" "
                                 "class=0 display=0 multiplier=0.250000 composition=0 rendering=0 average_selection=0 "
                                 "percentage=0 colour=0x00000000 activities=[] device=3:\"\" process_counter=2",
                             }));

    // Each message is cut after its body. The header and the definitions are cut with an unset
    // time, so that the index puts them ahead of the timed data; a definition's bounds reach the
    // latest time.
    const std::vector<std::pair<std::size_t, std::string>> cuts = {
        {9, "-..-"},           {36, "-..-"},           {49, "4:100..4:100"}, {64, "4:110..4:110"},
        {82, "4:120..4:120"},  {97, "4:130..4:130"},   {117, "4:140..4:140"}, {128, "4:150..4:150"},
        {147, "4:160..4:160"}, {183, "-..-"},          {193, "4:900..4:900"}, {205, "4:910..4:910"},
        {217, "4:920..4:920"}, {240, "-..4:160"},      {270, "4:200..4:200"}, {290, "-..4:200"},
        {311, "4:240..4:240"}, {323, "4:250..4:250"},  {332, "4:260..4:260"},
    };
    std::vector<std::string> expected;
    for (const auto& [at, bounds] : cuts) {
        expected.push_back(cut_line(at, bounds));
    }
    EXPECT_EQ(o.pass_one, expected);
    EXPECT_EQ(stream.size(), 332u);
}

}
}
