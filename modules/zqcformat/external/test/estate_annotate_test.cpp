/*
 * Drives the annotation channel handler, estate_annotate_t, through both of its passes and
 * compares what comes out, as text, with literal lines. Each test builds a byte stream with
 * annotation_stream_writer_t or by hand, and run_both_passes feeds it to a handler per pass,
 * taking pass two's events, pass one's cut points and the counter definitions. The same helper
 * checks that the passes agree when the stream is split at every byte and at random places.
 * Definitions go to a recording service instead of the event sink, so they can be read only after
 * pass two has run. The later tests cover streams that stop the channel, fail to decode or
 * announce far more data than they hold.
 */
#include "zqcformat/external/estate_annotate.hpp"

#include "core/codec_error.hpp"
#include "core/quoted_text.hpp"
#include "test_support/capture/annotation_stream_writer.hpp"
#include "test_support/channels/channel_feed.hpp"
#include "test_support/channels/recording_sinks.hpp"
#include "test_support/largest_allocation.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

// The writer takes the thread before the process, while the expected lines print the process
// first, so this pair shows up as task=2000/2001. The two values differ so that a swap would
// change the text.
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
        // The interface requires this override, but an annotation stream has no reason to reach
        // it. Throwing makes an unexpected call fail the test at once, where an empty body would
        // let it pass unnoticed. The other four unused overrides do the same.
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

    // Flattens the whole definition into one line, so that two runs can be compared with a plain
    // vector comparison and a mismatch shows the differing field. Nothing is merged by key here: a
    // second definition of the same key adds a second line. A field added to base_counter_t stays
    // untested until it is printed here.
    void insert_counter_definition(std::uint32_t key, std::uint8_t key_kind, base_counter_t d) override
    {
        std::string activities;
        for (const activity_t& a : d.activities) {
            // The format gives 0x and eight hex digits, ten characters and the terminator, so 16
            // bytes are enough for any 32-bit colour.
            char colour[16];
            std::snprintf(colour, sizeof colour, "0x%08X", static_cast<unsigned>(a.colour));
            // The comma goes in front of each entry but the first, which is told by the string
            // still being empty, so an empty list prints as activities=[].
            activities += (activities.empty() ? "" : ",") + corvane::quoted(a.name) + ":" + colour;
        }
        char colour[16];
        std::snprintf(colour, sizeof colour, "0x%08X", static_cast<unsigned>(d.colour));
        // Enumerations and booleans have no text form of their own here, so they are printed as
        // their numeric value; the expected lines therefore depend on the enumerators' order.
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
    // Defaults to version 3, the lowest version the tests show with the nine-byte header.
    explicit annotate_channel_t(std::uint8_t v = 3) : version(v) {}

    test_support::channels::pass_one_factory_t pass_one() const
    {
        // Copies the version into the factory, so a pass-one factory may outlive the channel
        // object it came from.
        return [v = version](pass_one_sink_t& sink) {
            return std::unique_ptr<pass_two::external_protocol_processor_t>(
                std::make_unique<estate_annotate_t<pass_one_sink_t>>(v, sink));
        };
    }

    test_support::channels::pass_two_factory_t pass_two()
    {
        // Captures this, unlike the pass-one factory: the channel object must stay in place and
        // alive for as long as the factory or a handler made by it is used, because each handler
        // writes into a recorder owned by runs.
        return [this](pass_two_sink_t& sink) {
            // The recorder is added before the handler is built, since the handler is given a
            // reference to it. Holding recorders by unique_ptr keeps that reference valid when
            // runs grows and moves its elements.
            runs.push_back(std::make_unique<recording_definitions_t>());
            return std::unique_ptr<pass_two::external_protocol_processor_t>(
                std::make_unique<estate_annotate_t<pass_two_sink_t>>(version, sink, *runs.back()));
        };
    }

    /// The definitions of the first run; a failure for every run that made others.
    std::vector<std::string> definitions() const
    {
        // ADD_FAILURE records the failure and carries on, so this function can return a value; the
        // ASSERT macros would need a void function. Without this check, runs[0] below would be
        // read from an empty vector.
        if (runs.empty()) {
            ADD_FAILURE() << "no pass-two run";
            return {};
        }
        // Starts at 1 because run 0 is the reference. With a single run the loop does nothing and
        // its definitions are returned as they are.
        for (std::size_t i = 1; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i]->lines, runs[0]->lines) << "the definitions of run " << i;
        }
        return runs[0]->lines;
    }

    // Read when a pass-two handler is built, not when its factory is made, whereas pass_one fixes
    // the version at the moment it is called.
    std::uint8_t version;
    std::vector<std::unique_ptr<recording_definitions_t>> runs;
};

/// What both passes make of a stream: pass two's events and pass one's cuts, each the same at
/// every split of the stream, and the passes in agreement.
struct outcome_t {
    // One line per event in stream order. A handler that fails ends the list with a throw line, so
    // the events delivered before the failure can still be checked.
    std::vector<std::string> pass_two;
    std::vector<std::string> pass_one;
    // Kept apart from the events because definitions reach the services object and not the sink; a
    // stream holding nothing but definitions leaves pass_two empty.
    std::vector<std::string> definitions;
};

/// A stopped channel is cut where its frames end (see stopped_channels_...), so its pass one is
/// recorded whole.
enum class pass_one_cuts_t { split_independent, where_frames_end };

// The common path of nearly all the tests. It gathers the three outputs first and then checks that
// the passes agree, so a test that only compares pass-two lines still exercises pass one and the
// splits.
outcome_t run_both_passes(const std::string& stream_text, std::uint8_t version = 3,
                          pass_one_cuts_t cuts = pass_one_cuts_t::split_independent)
{
    const std::vector<std::byte> stream = stream_bytes(stream_text);
    annotate_channel_t channel(version);
    outcome_t outcome;
    // Has to come before definitions() below, which reads the recorders that these pass-two runs
    // create.
    outcome.pass_two = test_support::channels::feed(channel.pass_two(), stream);
    // feed expects the same result for every split, which holds for a channel that runs on to its
    // end or fails. A stopped channel puts its cut at the end of the frame, so its position
    // changes with the split, and one record run is taken instead.
    outcome.pass_one = cuts == pass_one_cuts_t::split_independent
                           ? test_support::channels::feed(channel.pass_one(), stream)
                           : test_support::channels::record(channel.pass_one(), stream);
    outcome.definitions = channel.definitions();
    // A second channel keeps the parity runs out of the recorders compared above. It has to live
    // to the end of the function, because the pass-two factory in handlers points back at it.
    annotate_channel_t parity(version);
    const test_support::channels::channel_handlers_t handlers{parity.pass_one(), parity.pass_two(), {}, {}, {}, {}};
    test_support::channels::check_parity(handlers, stream);
    for (const auto& starts : {test_support::channels::every_byte(stream.size()),
                               test_support::channels::random_frame_starts(stream.size(), 7)}) {
        test_support::channels::check_parity(handlers, stream, starts);
    }
    return outcome;
}

// Builds the expected pass-one line for a cut after a complete message or the header, where no
// time is set and no untimed output is pending. The cut of a stopped channel has untimed_output=1
// and is written out by the tests themselves.
std::string cut_line(std::size_t at, const std::string& bounds)
{
    return "cut at=" + std::to_string(at) + " time=- bounds=" + bounds + " untimed_output=0";
}

// Sends one stream holding all sixteen message types, some in a form with a colour and one
// without, and checks the events, the definition and the cut offsets together. The order of the
// messages matters: the first track comes before any time and is stamped -1, while the second
// follows the bookmark at 160 and is stamped 160.
TEST(estate_annotate, every_message_type_becomes_the_events_of_the_streams_task)
{
    annotation_counter_t frames;
    frames.key = 9;
    // The divisor becomes its reciprocal in the definition: 1 / 4 is printed as
    // multiplier=0.250000.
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
    // The counter value -5 comes out as an unsigned 64-bit number, 2^64 - 5 =
    // 18446744073709551611. The activity message gives two kinds of event: with 3 it is a switch
    // to slot 3, with 0 a stop.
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
    // The offsets follow from the encoding. The text at 100 starts at 36 and takes 1 type byte, 4
    // length bytes, 2 bytes for the time, 1 for the channel and 5 for "plain", 13 in all, so its
    // cut is at 49. Changing any name or number in the stream above shifts every later offset.
    std::vector<std::string> expected;
    for (const auto& [at, bounds] : cuts) {
        expected.push_back(cut_line(at, bounds));
    }
    EXPECT_EQ(o.pass_one, expected);
    // Equal to the last cut, which shows that no bytes are left over after the final message.
    EXPECT_EQ(stream.size(), 332u);
}

TEST(estate_annotate, versions_1_and_2_have_an_eight_byte_header_and_later_ones_a_ninth_byte)
{
    // A version-2 header and one text: on a later version the type byte becomes the ninth header
    // byte, the first length byte the type (5, an image) and the body's first byte the length's
    // high byte, which makes it negative: an empty body.
    const std::string version_2 = annotation_stream_writer_t(2, thread, process).text(100, 2, "hi").bytes();
    // Checks the bytes the misreading relies on: type 1, then 5 as the low byte of the length.
    // Shifted by one, the length is read from 00 00 00 E4, where E4 is the first byte of time 100
    // (0x64 with the continuation bit set), giving 0xE4000000. If the writer's layout changed, the
    // cases below would fail for some other reason.
    ASSERT_EQ(version_2.substr(8, 2), std::string("\x01\x05", 2));
    const std::string text = "annotation_text 100 task=2000/2001 source=1 channel=2 colour=0xFFD0D0D0 text=\"hi\"";
    const std::string lost = "throw \"Invalid encoding in annotation data: Input too short\"";
    const std::vector<std::pair<std::uint8_t, std::string>> cases = {
        {1, text}, {2, text}, {3, lost}, {4, lost}, {5, lost},
    };
    // The same bytes are read under each version, so the only difference between the cases is
    // where the handler takes the header to end.
    for (const auto& [version, line] : cases) {
        SCOPED_TRACE(static_cast<int>(version));
        EXPECT_EQ(run_both_passes(version_2, version).pass_two, std::vector<std::string>{line});
    }
    // The ninth byte is ignored whatever it holds.
    EXPECT_EQ(run_both_passes(annotation_stream_writer_t(5, thread, process, 0xFF).text(100, 2, "hi").bytes(), 5).pass_two,
              std::vector<std::string>{text});
}

TEST(estate_annotate, fields_are_read_in_their_encodings)
{
    struct case_t {
        std::string name;
        std::uint8_t type;
        annotation_body_t body;
        std::string line;
    };
    // Carries a space at both ends to sit between other fields. The cam_job_stop lines end with
    // the task, so they cut the last character off.
    const std::string task = " task=2000/2001 ";
    // Strings with an inner or final zero are built with an explicit length, because the
    // constructor from a bare literal would stop at the first zero and the case would test
    // nothing. In the case of 32-bit fields, 0x1'0000'0001 keeps only its low half and is read as
    // 1, and -1 becomes 4294967295.
    const std::vector<case_t> cases = {
        {"colour bytes are red, green, blue, alpha", 2, annotation_body_t().sleb(5).sleb(1).raw("\x11\x22\x33\xFF").rest("c"),
         "annotation_text 5" + task + "source=1 channel=1 colour=0xFF112233 text=\"c\""},
        {"a zero that ends the rest is dropped", 1, annotation_body_t().sleb(5).sleb(1).rest(std::string("ab\0", 3)),
         "annotation_text 5" + task + "source=1 channel=1 colour=0xFFD0D0D0 text=\"ab\""},
        {"an inner zero stays", 1, annotation_body_t().sleb(5).sleb(1).rest(std::string("a\0b\0", 4)),
         "annotation_text 5" + task + "source=1 channel=1 colour=0xFFD0D0D0 text=\"a\\x00b\""},
        {"an empty rest", 6, annotation_body_t().sleb(5), "annotation_bookmark 5" + task + "colour=0xFFD0D0D0 text=\"\""},
        {"an image keeps its final zero", 5, annotation_body_t().sleb(5).cstring("pic").raw(std::string("\x01\0", 2)),
         "annotation_visual 5" + task + "text=\"pic\" image=0100"},
        {"a text without its zero takes the whole body", 5, annotation_body_t().sleb(5).raw("pic"),
         "annotation_visual 5" + task + "text=\"pic\" image="},
        {"a negative time is a raw time past any capture's", 6, annotation_body_t().sleb(-1).rest("late"),
         "annotation_bookmark -1" + task + "colour=0xFFD0D0D0 text=\"late\""},
        {"bytes after the last field are ignored", 16, annotation_body_t().sleb(1).sleb(2).sleb(3).raw("zz"),
         "cam_job_stop 3 view_uid=1 job_uid=2" + task.substr(0, task.size() - 1)},
        {"32-bit fields keep the low bits of their number", 16, annotation_body_t().sleb(0x1'0000'0001).sleb(-1).sleb(3),
         "cam_job_stop 3 view_uid=1 job_uid=4294967295" + task.substr(0, task.size() - 1)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        annotation_stream_writer_t w(3, thread, process);
        // Writes the body by hand under a chosen type number, so a case can hold field values and
        // trailing bytes that the typed writer methods would not produce.
        w.message(c.type, c.body);
        EXPECT_EQ(run_both_passes(w.bytes()).pass_two, std::vector<std::string>{c.line});
    }
}

// Checks how the codes in a counter definition map to the values the handler stores. The mapping
// is not the identity: class code 4 is stored as 1 and display code 1 as 2, for example, and codes
// outside the known range, such as 6 or -1, fall back to 0.
TEST(estate_annotate, counter_definitions_describe_system_wide_process_counters)
{
    const auto defined = [](const annotation_counter_t& counter) {
        annotation_stream_writer_t w(3, thread, process);
        w.counter(counter);
        const outcome_t o = run_both_passes(w.bytes());
        // A definition is no event, so the sink has to stay empty; only the recorder sees it.
        EXPECT_TRUE(o.pass_two.empty());
        return o.definitions;
    };
    // Fits only a counter with key 3 and all of its texts, colour and activities left empty; the
    // fuller definition further down spells out its own line.
    const auto line = [](const std::string& middle) {
        return "definition key=3 kind=0 title=\"\" name=\"\" units=\"\" description=\"\" " + middle +
               " colour=0x00000000 activities=[] device=3:\"\" process_counter=2";
    };
    struct case_t {
        std::string name;
        // Kept as 64-bit numbers so that a case can go beyond 32 bits. Divisor 2^32 + 1 is cut to
        // 1 and gives 1.000000; -1 becomes 4294967295, whose reciprocal of about 2.3e-10 prints as
        // 0.000000; 0 gives 1.000000 instead of a division by zero.
        std::int64_t class_code, display_code, divisor, composition_code, rendering_code;
        std::string fields;
    };
    const std::vector<case_t> cases = {
        {"codes 0", 0, 0, 0, 0, 0, "class=0 display=0 multiplier=1.000000 composition=0 rendering=0"},
        {"divisor 1", 1, 1, 1, 1, 1, "class=0 display=2 multiplier=1.000000 composition=0 rendering=0"},
        {"divisor 4", 2, 2, 4, 2, 2, "class=2 display=0 multiplier=0.250000 composition=1 rendering=1"},
        {"codes 3", 3, 3, 3, 3, 3, "class=3 display=1 multiplier=0.333333 composition=2 rendering=2"},
        {"codes 4", 4, 4, 1000, 4, 4, "class=1 display=3 multiplier=0.001000 composition=0 rendering=0"},
        {"codes 5", 5, 5, 5, 5, 5, "class=0 display=4 multiplier=0.200000 composition=0 rendering=0"},
        {"code 6", 6, 6, 6, 6, 6, "class=0 display=0 multiplier=0.166667 composition=0 rendering=0"},
        // The divisor is taken as an unsigned 32-bit number.
        {"negative codes", -1, -1, -1, -1, -1, "class=0 display=0 multiplier=0.000000 composition=0 rendering=0"},
        {"divisor 2^32 + 1", 0, 0, 0x1'0000'0001, 0, 0, "class=0 display=0 multiplier=1.000000 composition=0 rendering=0"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        annotation_counter_t counter;
        counter.key = 3;
        counter.class_code = c.class_code;
        counter.display_code = c.display_code;
        counter.divisor = c.divisor;
        counter.composition_code = c.composition_code;
        counter.rendering_code = c.rendering_code;
        EXPECT_EQ(defined(counter),
                  std::vector<std::string>{line(c.fields + " average_selection=0 percentage=0")});
    }

    annotation_counter_t activities;
    activities.key = 3;
    activities.class_code = 3;
    activities.average_selection = true;
    activities.percentage = true;
    activities.colour = 0xFF102030;
    activities.activities = {{"Idle", 0xFF000000}, {"Busy", 0xFFFF0000}};
    activities.title = "CPU";
    activities.name = "State";
    activities.units = "state";
    // The explicit length of 13 takes in the final zero after the twelve visible characters. The
    // expected description shows that it is dropped.
    activities.description = std::string("What it does\0", 13);
    EXPECT_EQ(defined(activities),
              std::vector<std::string>{
                  "definition key=3 kind=0 title=\"CPU\" name=\"State\" units=\"state\" description=\"What it does\" "
                  "class=3 display=0 multiplier=1.000000 composition=0 rendering=0 average_selection=1 percentage=1 "
                  "colour=0xFF102030 activities=[\"Idle\":0xFF000000,\"Busy\":0xFFFF0000] device=3:\"\" "
                  "process_counter=2"});

    // Every definition reaches the table, which keeps the first of a key.
    annotation_stream_writer_t twice(3, thread, process);
    activities.title = "first";
    twice.counter(activities);
    activities.title = "second";
    twice.counter(activities);
    const outcome_t o = run_both_passes(twice.bytes());
    // Has to be an ASSERT: the two lines after it index the vector and must not run if a
    // definition is missing.
    ASSERT_EQ(o.definitions.size(), 2u);
    EXPECT_NE(o.definitions[0].find("title=\"first\""), std::string::npos);
    EXPECT_NE(o.definitions[1].find("title=\"second\""), std::string::npos);
}

// Each case writes some messages and then a view and a track, neither of which has a time of its
// own, and reads the handler's latest time from the stamps on those two. The stamp is -1 as long
// as no message has moved that time.
TEST(estate_annotate, definitions_take_the_largest_time_of_the_messages_that_move_it)
{
    struct case_t {
        std::string name;
        std::function<void(annotation_stream_writer_t&)> before;
        std::string at;
    };
    const std::vector<case_t> cases = {
        {"nothing before", [](annotation_stream_writer_t&) {}, "-1"},
        {"the largest, not the last", [](annotation_stream_writer_t& w) { w.text(500, 1, "a").text(300, 1, "b"); }, "500"},
        {"a later counter value and activity do not move it",
         [](annotation_stream_writer_t& w) { w.bookmark(40, "a").counter_value(900, 1, 1).activity(950, 1, 2, 7); }, "40"},
        {"only those messages before",
         [](annotation_stream_writer_t& w) { w.counter_value(900, 1, 1); }, "-1"},
        {"a job's start", [](annotation_stream_writer_t& w) {
             test::annotation_job_t job;
             job.start = 70;
             // Long enough to show that a job counts with its start and not its end: the expected
             // stamp is 70, where the end would give 1070.
             job.duration = 1000;
             w.job(job);
         }, "70"},
        {"job starts, dependencies and stops",
         [](annotation_stream_writer_t& w) { w.job_start(1, 1, 1, 80, 0, "j").job_dependencies(1, 1, 90, 2, {}).job_stop(1, 1, 85); },
         "90"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        annotation_stream_writer_t w(3, thread, process);
        c.before(w);
        // Both kinds of definition are written last, so their events are the final two lines
        // whatever the case put before them.
        w.view(9, "v").track(9, 1, 0xFFFFFFFF, "t");
        const std::vector<std::string> lines = run_both_passes(w.bytes()).pass_two;
        ASSERT_GE(lines.size(), 2u);
        // The space after the expected time makes the prefix match the whole number; without it
        // "40" would also accept 400.
        EXPECT_TRUE(lines[lines.size() - 2].starts_with("cam_view_definition " + c.at + " ")) << lines[lines.size() - 2];
        EXPECT_TRUE(lines.back().starts_with("cam_track_definition " + c.at + " ")) << lines.back();
    }
}

// Tells two kinds of bad input apart. An unknown type byte gives one warning, after which the rest
// of the stream is ignored, while a body that cannot be decoded throws. In both, the bookmark
// written first must still come through.
TEST(estate_annotate, a_bad_type_byte_stops_the_channel_and_short_bodies_fail)
{
    const std::string warning = "add_warning title=\"Annotation Error\" category=annotate severity=high "
                                "text=\"Invalid data in annotation stream\"";
    const std::string short_body = "throw \"Invalid encoding in annotation data: Input too short\"";
    const std::string overlong = "throw \"Invalid encoding in annotation data: Invalid byte sequence in packed-int field\"";
    const std::string first = "annotation_bookmark 5 task=2000/2001 colour=0xFFD0D0D0 text=\"a\"";
    // The rest of the frame after the type byte, at the greatest time so far.
    const std::string stopped = "cut at=24 time=- bounds=4:5..4:5 untimed_output=1";
    struct case_t {
        std::string name;
        std::function<void(annotation_stream_writer_t&)> write;
        std::vector<std::string> pass_two;
        /// Pass one's last line.
        std::string pass_one_end;
    };
    // The offset 24 in stopped is the length of this stream: 9 header bytes, a 7-byte bookmark,
    // the bad byte at 16 and 7 more bytes. The second bookmark is perfectly readable, so its
    // absence from pass two shows that the channel does not pick up again after the bad byte.
    const auto bad_type = [](std::uint8_t type) {
        return [type](annotation_stream_writer_t& w) {
            w.bookmark(5, "a").raw(std::string(1, static_cast<char>(type))).bookmark(6, "b");
        };
    };
    // The optional length lets a case announce a size other than that of the body it writes, for
    // example 0x80000000, which is negative as a signed number and read as an empty body.
    const auto body = [](std::uint8_t type, annotation_body_t b, std::optional<std::uint32_t> length = std::nullopt) {
        return [type, b, length](annotation_stream_writer_t& w) { w.bookmark(5, "a").message(type, b, length); };
    };
    // A 64-bit number needs at most ten groups of seven bits. Ten bytes that all ask for another
    // are an invalid sequence if the body goes on, but count as too short if the body ends there.
    // In the valid ten-byte case, 0x87 holds the value 7 and the rest add nothing; its cut at 31
    // is 16 + 5 + 10.
    const std::vector<case_t> cases = {
        {"type 0", bad_type(0), {first, warning}, stopped},
        {"type 17", bad_type(17), {first, warning}, stopped},
        {"type 255", bad_type(255), {first, warning}, stopped},
        {"a job stop with two uids", body(16, annotation_body_t().sleb(1).sleb(2)), {first, short_body}, short_body},
        {"an empty body", body(6, annotation_body_t()), {first, short_body}, short_body},
        {"a negative length", body(6, annotation_body_t(), 0x80000000u), {first, short_body}, short_body},
        {"a short colour", body(7, annotation_body_t().sleb(5).raw("\x01\x02\x03")), {first, short_body}, short_body},
        {"a short counter definition", body(8, annotation_body_t().sleb(1).sleb(0)), {first, short_body}, short_body},
        {"a sleb cut by the body's end", body(6, annotation_body_t().raw("\x80")), {first, short_body}, short_body},
        {"a ten-byte sleb and a further byte", body(6, annotation_body_t().overlong_sleb().raw("\x01")), {first, overlong},
         overlong},
        {"a ten-byte sleb that ends the body", body(6, annotation_body_t().overlong_sleb()), {first, short_body},
         short_body},
        // Ten bytes, the last without the continuation bit, are a number still.
        {"ten bytes", body(6, annotation_body_t().raw("\x87" + std::string(8, '\x80') + std::string(1, '\0'))),
         {first, "annotation_bookmark 7 task=2000/2001 colour=0xFFD0D0D0 text=\"\""}, cut_line(31, "4:7..4:7")},
        {"a message cut by the end of the stream", body(6, annotation_body_t().sleb(7), 2), {first},
         cut_line(16, "4:5..4:5")},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        annotation_stream_writer_t w(3, thread, process);
        c.write(w);
        // Cases that expect the stopped line take pass one from a single unsplit run; the others
        // require the same cuts at every split.
        const outcome_t o = run_both_passes(w.bytes(), 3,
                                            c.pass_one_end == stopped ? pass_one_cuts_t::where_frames_end
                                                                      : pass_one_cuts_t::split_independent);
        EXPECT_EQ(o.pass_two, c.pass_two);
        EXPECT_EQ(o.pass_one.back(), c.pass_one_end);
    }
}

// Checks that a length or count read from the stream is not used to reserve memory before the data
// is there. Results alone would not show this, as a large reservation followed by the right error
// looks the same, so the largest allocation is measured too.
TEST(estate_annotate, hostile_lengths_and_counts_reserve_nothing_the_stream_does_not_hold)
{
    const std::string short_body = "throw \"Invalid encoding in annotation data: Input too short\"";
    struct case_t {
        std::string name;
        std::string stream;
        std::vector<std::string> pass_two;
    };
    const auto with = [](std::uint8_t type, const annotation_body_t& body, std::optional<std::uint32_t> length = {}) {
        return annotation_stream_writer_t(3, thread, process).message(type, body, length).bytes();
    };
    // Counts of 2^31 in bodies that end after a few of their entries.
    const auto uids = [](annotation_body_t b) { return b.sleb(std::int64_t{1} << 31).sleb(1).sleb(2); };
    // A reservation for 2^31 entries would take 2 GiB even at one byte each, far above the
    // 4096-byte limit below. The message with the huge length is never complete, so it gives no
    // event and no error, while the other bodies are complete but end before their entries do.
    const std::vector<case_t> cases = {
        {"a length of 0x7fffffff, ten bytes and the end of the stream",
         with(6, annotation_body_t().raw("0123456789"), 0x7fffffffu), {}},
        {"a job with 2^31 dependencies", with(12, uids(annotation_body_t().sleb(1).sleb(2).sleb(3).sleb(4).sleb(5).colour(0).sleb(6))),
         {short_body}},
        {"dependencies of 2^31 uids", with(15, uids(annotation_body_t().sleb(1).sleb(2).sleb(3).sleb(4))), {short_body}},
        {"a counter of 2^31 activities",
         with(8, annotation_body_t().sleb(1).sleb(0).sleb(0).sleb(0).sleb(0).sleb(0).sleb(0).sleb(0).sleb(0).sleb(0)
                     .sleb(std::int64_t{1} << 31).sleb(0).colour(0).cstring("a").colour(0)),
         {short_body}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::byte> stream = stream_bytes(c.stream);
        // The empty list gives the stream unsplit. With every byte as a frame start, the handler
        // has to hold on to an unfinished message between frames, which is where trusting the
        // announced length would make it reserve too much.
        for (const auto& starts : {test_support::channels::frame_starts_t{}, test_support::channels::every_byte(stream.size())}) {
            annotate_channel_t channel;
            std::vector<std::string> one;
            std::vector<std::string> two;
            {
                // Lives in its own block so that it covers the two runs and not the comparisons
                // after them. The result vectors are declared outside because they are needed once
                // the block has ended.
                const test::largest_allocation_t largest;
                one = test_support::channels::record(channel.pass_one(), stream, starts);
                two = test_support::channels::record(channel.pass_two(), stream, starts);
                EXPECT_LT(largest.bytes(), 4096u) << starts.size() << " frame starts";
            }
            EXPECT_EQ(two, c.pass_two);
            // Pass one reads as pass two does: the same failures, or nothing after the header.
            EXPECT_EQ(one.back(), c.pass_two.empty() ? cut_line(9, "-..-") : c.pass_two.back());
        }
    }
}

// The index replays the messages of an annotation channel by their times, the header and the
// definitions first. Were the rest of a stopped channel replayed early too, the handler would
// stop there and drop every timed message that came before it in the stream.
TEST(estate_annotate, the_rest_of_a_stopped_channel_goes_after_every_message_before_it)
{
    annotation_stream_writer_t w(3, thread, process);
    w.bookmark(700, "a").counter_value(900, 1, 1).bookmark(800, "b").view(1, "v");
    // Taken before the bad byte is written, so it is the offset of that byte; the frame starts and
    // the expected cut are counted from it.
    const std::size_t stop = w.bytes().size();
    w.raw(std::string(1, '\0')).bookmark(1000, "never");
    const std::vector<std::byte> stream = stream_bytes(w.bytes());
    annotate_channel_t channel;
    // Stopped in the frame of the bookmark at 800, then a frame after the stop.
    const std::vector<std::string> one = test_support::channels::record(channel.pass_one(), stream, {stop - 2, stop + 3});
    ASSERT_GE(one.size(), 2u);
    // The rest is placed at 900, the counter value's time, although the view before it is stamped
    // 800, since counter values do not move the time given to definitions. Placed at 800, the rest
    // could be replayed ahead of the value at 900, which would then be lost. The cut is at stop +
    // 3 because the frame holding the bad byte ends there.
    EXPECT_EQ(one[one.size() - 2], "cut at=" + std::to_string(stop + 3) + " time=- bounds=4:900..4:900 untimed_output=1");
    EXPECT_EQ(one.back(), "end bounds=4:900..4:900 untimed_output=0");
    // Every split gives pass two the same, and the passes agree.
    const std::vector<std::string> two = run_both_passes(w.bytes(), 3, pass_one_cuts_t::where_frames_end).pass_two;
    // Four events come from the messages before the bad byte, and the fifth is the warning. The
    // bookmark at 1000 would make a sixth.
    ASSERT_EQ(two.size(), 5u);
    EXPECT_TRUE(two.back().starts_with("add_warning title=\"Annotation Error\"")) << two.back();
}

}
}
