// Trace markers through the machine's atrace processor, the event queue, the sorted consumer and
// the sink's annotation trackers into a scratch database, with the counter names of counters.xml.

#include "zqcformat/pass_two/process_frames.hpp"
#include "zqcformat/pass_two/vm_pass_two_state.hpp"

#include "analysis/db/write/db_counter_metadata_writer.hpp"
#include "pass_two_db_fixture.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using testing::values_of;

// Discards progress reports: the replay state is constructed with a monitor, but these tests look
// at no progress.
struct no_progress_t final : progress_monitor_t<capture::zqcformat_progress_step_t> {
    void update_step(capture::zqcformat_progress_step_t, std::uint64_t, std::uint64_t) override {}
    void update(std::uint64_t, std::uint64_t) override {}
};

/// The host machine's replay state over the scratch database, with no frames to replay: what a
/// producer pushes goes straight to the end steps.
struct marker_run_t {
    // Members are initialised in the order they are declared, and data_files, queue and replay are
    // built from this one, so it has to stay ahead of them.
    testing::pass_two_run_t run;
    no_progress_t progress;
    cancellation_predicate_t cancelled;
    capture::data_mapping_set_t data_files{run.capture.folder.root()};
    ds::perf::perf_attr_table_t attributes;
    state::perf_aux_tracker_t::per_cpu_t<state::aux_range_entry_t> aux_ranges;
    state::timestamp_mapper_t mapper;
    pass_two_event_queue_adapter_t<db::host_pass_two_machine_t::queue_t> queue{run.queue()};
    // Takes nearly all the members above as arguments, so it must be declared after them.
    vm_pass_two_state_t replay{progress, cancelled, data_files, run.capture.properties, attributes,
                               aux_ranges, mapper, queue, run.machine->sink.warnings()};

    marker_run_t()
    {
        // The callback holds this object's address, so a marker_run_t has to stay where it was
        // constructed; in a copy or a moved-to object it would still call into the old one.
        replay.end_of_stream = [this] { run.machine->sink.end_of_stream(); };
    }

    // Hands one marker text to the atrace processor for the given thread. Times reach the database
    // unchanged here: a marker at 10 gives rows at 10.
    void marker(std::int64_t t, std::uint32_t tid, std::string_view text)
    {
        replay.atrace.process(static_cast<state::delta_timestamp_t>(t), 100, true, tid, text);
    }

    /// The atrace counters of counters.xml as the file lists them.
    std::vector<std::string> atrace_counters_xml()
    {
        tinyxml2::XMLDocument document;
        auto* root = document.NewElement("counters");
        document.InsertEndChild(root);
        // This map and the metric event list stay empty, so the writer has just the captured
        // counters, the counter streams and the atrace names to work from.
        const std::map<std::int32_t, analysis::db::write::metric_attribute_t> no_attributes;
        const std::vector<analysis::db::write::metric_event_entry_t> no_metric_events;
        analysis::db::write::db_counter_metadata_writer_t::write(
            *root, {run.capture.properties.counters, no_attributes, no_metric_events,
                    run.machine->sink.counter_streams(), replay.atrace_counters.names()});
        std::vector<std::string> elements;
        // Walks the direct children of the root; nested vm elements come out inside their parent's
        // text.
        for (const auto* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
            // A null file makes the printer keep its text in memory, and compact mode leaves out
            // line breaks and indentation, so an element can be compared as one string.
            tinyxml2::XMLPrinter printer(nullptr, true);
            e->Accept(&printer);
            elements.emplace_back(printer.CStr());
        }
        return elements;
    }
};

using annotations_t = std::vector<std::pair<std::int64_t, test::db_annotation_t>>;

constexpr std::uint64_t async_source = 2;
constexpr std::uint64_t nested_source = 3;
// Async channels count down from the largest 32-bit value while nested levels count up from the
// smallest, so the second async channel is this minus 1 and the second level is outermost_level +
// 1.
constexpr std::int32_t first_async_channel = 2147483647;
// Written as a subtraction because the minus sign is not part of a literal, and 2147483648 alone
// does not fit a 32-bit int.
constexpr std::int32_t outermost_level = -2147483647 - 1;
// An ended slice is stored as an empty text with this value on the slice's channel.
constexpr std::uint32_t closing = 0xffd0d0d0u;

TEST(atrace_markers_db, slices_become_annotations_named_once_and_open_ones_close_at_the_last_time)
{
    marker_run_t m;
    m.marker(10, 101, "S|100|download|5");
    // The text of a B marker is kept whole, bar included, as "inflate|view". An S marker instead
    // gives up its last field as the cookie, so "download|5" is stored as "download".
    m.marker(20, 101, "B|100|inflate|view");
    m.marker(30, 101, "S|100|decode|6");
    m.marker(40, 101, "B|100|measure");
    // Cookie 9 was never begun, so this adds no row.
    m.marker(50, 101, "F|100|whatever|9");
    // The marker names no slice and closes the innermost open level, here "measure". "layout" then
    // reuses that level at 70 without a second channel name.
    m.marker(60, 101, "E");
    m.marker(70, 101, "B|100|layout");
    // This has to run before finish(): the three closing rows at 70, the time of the last marker,
    // are written by the end steps.
    ASSERT_TRUE(process_frames(m.replay));
    const auto reader = m.run.finish();

    // Thread 101 is utid 1. At the end cookies 5 and 6 are still open, and the stack is two
    // levels deep: only its inner level is closed.
    const annotations_t expected = {
        {10, test::db_group_name_t{1, async_source, 0, "Android Async"}},
        {10, test::db_channel_name_t{1, async_source, first_async_channel, 0, "Android Async"}},
        {10, test::db_text_t{1, async_source, first_async_channel, 0x4000000, "download"}},
        {20, test::db_group_name_t{1, nested_source, 0, "Android Flamechart"}},
        {20, test::db_channel_name_t{1, nested_source, outermost_level, 0, "Android Flamechart"}},
        {20, test::db_text_t{1, nested_source, outermost_level, 0x4000000, "inflate|view"}},
        {30, test::db_channel_name_t{1, async_source, first_async_channel - 1, 0, "Android Async"}},
        {30, test::db_text_t{1, async_source, first_async_channel - 1, 0x4000000, "decode"}},
        {40, test::db_channel_name_t{1, nested_source, outermost_level + 1, 0, "Android Flamechart"}},
        {40, test::db_text_t{1, nested_source, outermost_level + 1, 0x1000000, "measure"}},
        {60, test::db_text_t{1, nested_source, outermost_level + 1, closing, ""}},
        {70, test::db_text_t{1, nested_source, outermost_level + 1, 0x2000000, "layout"}},
        {70, test::db_text_t{1, async_source, first_async_channel, closing, ""}},
        {70, test::db_text_t{1, async_source, first_async_channel - 1, closing, ""}},
        {70, test::db_text_t{1, nested_source, outermost_level + 1, closing, ""}},
    };
    EXPECT_EQ(values_of(reader.annotations()), expected);
}

TEST(atrace_markers_db, counters_go_under_the_atrace_keys_with_their_names_in_counters_xml)
{
    marker_run_t m;
    // Keys follow the order in which names first appear: "queued" gets 0 and "dropped" gets 1. The
    // marker at 30 finds "queued" again and adds -3 under key 0.
    m.marker(10, 101, "C|100|queued|42");
    m.marker(20, 102, "C|100|dropped|5");
    m.marker(30, 101, "C|100|queued|-3");
    m.marker(40, 101, "C|100||7");
    ASSERT_TRUE(process_frames(m.replay));
    const std::vector<std::string> elements = m.atrace_counters_xml();
    const auto reader = m.run.finish();

    EXPECT_EQ(elements, (std::vector<std::string>{
                            R"(<atrace_counter name="queued"><vm vm="0" key="0" max_device_no="0"/></atrace_counter>)",
                            R"(<atrace_counter name="dropped"><vm vm="0" key="1" max_device_no="0"/></atrace_counter>)",
                        }));
    // Reduces the stored rows of a key to time and value, the two parts compared below.
    const auto values = [&](std::uint32_t key) {
        std::vector<std::pair<std::int64_t, std::int64_t>> result;
        for (const auto& [t, v] : values_of(reader.counter_values(analysis::db::db_root_type_key_t::atrace_counters, key))) {
            result.emplace_back(t, v.value);
        }
        return result;
    };
    EXPECT_EQ(values(0), (std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 42}, {30, -3}}));
    EXPECT_EQ(values(1), (std::vector<std::pair<std::int64_t, std::int64_t>>{{20, 5}}));
    // Key 2 would be the next one handed out, so its absence shows that the marker with an empty
    // name at 40 created no counter.
    EXPECT_FALSE(reader.has_counter(analysis::db::db_root_type_key_t::atrace_counters, 2));
}

}
}
