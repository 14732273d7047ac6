/*
 * Checks the sink through which decoded GPU data reaches the pass-two enqueuer. The fixture chains
 * a timestamp mapper, a recording queue and a warning table into an enqueuer, and the sink on top
 * of it turns definition records into text lines through a callback. One test follows times,
 * events and definitions through that chain, the other feeds channel bytes to the Vosk decoder and
 * looks at the warnings left in the table.
 */
#include "zqcformat/pass_two/enqueuer_channel_sink.hpp"

#include "described_counters.hpp"
#include "perf_pass_two_fixture.hpp"
#include "test_support/capture/wunex_packet_writer.hpp"
#include "zqcformat/external/estate_vosk_uds_data.hpp"
#include "zqcformat/external/external_machine_state.hpp"
#include "zqcformat/pass_two/external_channel_states.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

struct fixture_t {
    // The start of the capture on the monotonic clock: a perf time of 1500 maps to 1500 - 1000 =
    // 500, and 900 lies before the start.
    fixture_t() { mapper.monotonic_time = 1000; }

    state::timestamp_mapper_t mapper;
    testing::recording_queue_t queue;
    db::capture_warnings_t warnings;
    // Built from the three members above, so it has to follow them; the sink below in turn needs
    // this enqueuer.
    pass_two_enqueuer_t enqueuer{mapper, queue, warnings};
    std::vector<std::string> definitions;
    // The callback captures this, so a fixture must stay where it was built: a copy's sink would
    // still write to the first one's definitions.
    enqueuer_channel_sink_t sink{enqueuer, [this](std::uint32_t view, std::uint64_t key,
                                                  const analysis::db::write::timeline_record_t& record) {
                                     // Each line starts with the view and the key. A record that
                                     // is neither a view nor a track definition leaves just these
                                     // two numbers, which makes it show up in the comparison.
                                     std::string line = std::to_string(view) + " " + std::to_string(key) + " ";
                                     if (const auto* v = std::get_if<analysis::db::write::timeline_view_definition_record_t>(&record)) {
                                         line += "view " + std::to_string(v->view_uid) + " " + std::string(v->name);
                                     } else if (const auto* t = std::get_if<analysis::db::write::timeline_track_definition_record_t>(&record)) {
                                         line += "track " + std::to_string(t->parent_track_uid) + " " + std::to_string(t->track_uid)
                                                 + " " + std::string(t->name);
                                     }
                                     definitions.push_back(line);
                                 }};
};

TEST(enqueuer_channel_sink, maps_and_queues_events_and_writes_the_held_definitions_once)
{
    fixture_t f;
    EXPECT_EQ(f.sink.map({state::clock_source_t::perf_clockid, 1500}), state::delta_timestamp_t{500});
    EXPECT_EQ(f.sink.map({state::clock_source_t::perf_clockid, 900}), state::delta_timestamp_t::before_start);
    // The time given here is already mapped, so it reaches the queue as 500 without a second
    // subtraction.
    f.sink.push(state::delta_timestamp_t{500}, idle_event_t{3, true});
    ASSERT_EQ(f.queue.of<idle_event_t>().size(), 1u);
    EXPECT_EQ(f.queue.of<idle_event_t>()[0].first, 500);
    f.sink.write_view_definition(19901127, 0xFFFFFFFFFFFFFFFFull, "OpenCL");
    f.sink.write_track_definition(19901127, 7, 0xFFFFFFFFu, 1, "Host");
    // Held until the replay has handed on its last event.
    EXPECT_TRUE(f.definitions.empty());
    f.sink.write_definitions();
    // The second call must add nothing: the comparison below expects one line per definition, in
    // the order they were handed in.
    f.sink.write_definitions();
    EXPECT_EQ(f.definitions, (std::vector<std::string>{"19901127 18446744073709551615 view 19901127 OpenCL",
                                                       "19901127 7 track 4294967295 1 Host"}));
}

TEST(enqueuer_channel_sink, repeated_gpu_warnings_stay_one_entry_of_the_capture_table)
{
    fixture_t f;
    const db::described_counters_t counters("");
    // One machine state and one sink serve all three decoders, as with several channels of one
    // capture, so repeats can be recognised across channels.
    external::external_machine_state_t<external::pass_two_sink_t> machine(counters.properties);
    // Two channels of an unsupported version, and many timeline packets of an unknown class.
    for (int channel = 0; channel < 2; ++channel) {
        external::estate_vosk_uds_data_t<external::pass_two_sink_t> unsupported(machine, f.sink);
        const std::byte version_4{4};
        // A single byte holding the version is enough to draw the warning; no packet has to
        // follow.
        unsupported.consume(&version_4, 1);
    }
    test::wunex_packet_writer_t w;
    w.stream_header({});
    for (int i = 0; i < 50; ++i) {
        w.timeline(2, 0, "x");
    }
    const std::string& bytes = w.bytes();
    external::estate_vosk_uds_data_t<external::pass_two_sink_t> unknown_class(machine, f.sink);
    unknown_class.consume(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
    unknown_class.finish();
    std::vector<std::string> texts;
    for (const analysis::warning_t& warning : f.warnings.entries()) {
        texts.push_back(warning.title + ": " + warning.text);
    }
    // Two version warnings and fifty unknown packets come down to one entry each, in the order
    // they first arose.
    EXPECT_EQ(texts, (std::vector<std::string>{"Protocol Error: The Vosk protocol version 4 is not supported",
                                               "Protocol Error: Discarding unrecognized Vosk Paskel streams"}));
    EXPECT_TRUE(f.queue.entries.empty());
}

}
}
