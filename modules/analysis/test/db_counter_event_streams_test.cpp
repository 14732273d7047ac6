/*
 * Gives counter descriptions to db_counter_event_streams_t and checks which consumer class each
 * gets, which stream it opens in the database and whether it is told of thread exits. A record
 * built by description() goes into create_streams(), chosen() turns the returned pointer into an
 * enumerator, and once the streams object is gone the finished database is read to see which
 * streams exist. The last test goes by lookup instead, where asking for a key of some kind creates
 * its consumer or settles that it has none.
 */
#include "analysis/db/write/db_counter_event_streams.hpp"

#include "analysis/db/write/counters/activity_counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/basic_core_thread_counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/basic_thread_counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/cpu_attributable_delta_counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/cpu_attributable_incident_counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/cpu_thread_delta_counter_event_stream_consumer.hpp"

#include "counter_consumer_db.hpp"
#include "expect_assertion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

using device_t = basic_device_type_t;
using class_t = counter_class_t;
using proc_t = is_process_counter_t;

enum class chosen_t { activity, basic_thread, basic_core_thread, cpu_thread_delta, attributable_delta, attributable_incident };

// The names are indexed by the enumerator's number, so they must stand in the order of chosen_t,
// and a new enumerator needs its name at the same place.
std::string name_of(chosen_t c)
{
    const char* names[] = {"activity", "basic thread", "basic core thread", "cpu thread delta", "attributable delta",
                           "attributable incident"};
    return names[static_cast<int>(c)];
}

// Tries one class after another with dynamic_cast. A null pointer fails every cast and, like a
// consumer of another class, ends as nullopt, so a missing consumer shows up as a failed
// comparison and not as a crash. The cast also accepts derived classes, so the order would matter
// if one of these classes derived from another.
std::optional<chosen_t> chosen(const counter_event_stream_consumer_t* consumer)
{
    if (dynamic_cast<const activity_counter_event_stream_consumer_t*>(consumer)) {
        return chosen_t::activity;
    }
    if (dynamic_cast<const basic_thread_counter_event_stream_consumer_t*>(consumer)) {
        return chosen_t::basic_thread;
    }
    if (dynamic_cast<const basic_core_thread_counter_event_stream_consumer_t*>(consumer)) {
        return chosen_t::basic_core_thread;
    }
    if (dynamic_cast<const cpu_thread_delta_counter_event_stream_consumer_t*>(consumer)) {
        return chosen_t::cpu_thread_delta;
    }
    if (dynamic_cast<const cpu_attributable_delta_counter_event_stream_consumer_t*>(consumer)) {
        return chosen_t::attributable_delta;
    }
    if (dynamic_cast<const cpu_attributable_incident_counter_event_stream_consumer_t*>(consumer)) {
        return chosen_t::attributable_incident;
    }
    return std::nullopt;
}

// The two activities are filled in whatever the counter class is, so it is the class, and not the
// presence of activities, that makes a row of the table an activity counter.
counter_record_t description(std::uint32_t key, device_t device, class_t counter_class, proc_t proc,
                             std::optional<std::uint64_t> event_code = std::nullopt, std::uint32_t cores = 0)
{
    counter_record_t record;
    record.key = key;
    record.common.basic_properties.device_type.basic_device_type = device;
    record.common.basic_properties.counter_class = counter_class;
    record.common.basic_properties.is_process_counter = proc;
    record.common.basic_properties.core_count = cores;
    record.common.basic_properties.activities = {{"On", 1}, {"Off", 2}};
    record.common.event_code = event_code;
    return record;
}

TEST(db_counter_event_streams, chooses_the_consumer_and_stream_of_a_capture_counter_by_its_description)
{
    constexpr std::uint32_t per_thread_key = 5;
    constexpr std::uint32_t other_key = 6;
    // The two flags at the end default to false, so a row that stops after the expected consumer
    // expects a value stream and no thread exit listener.
    struct case_t {
        std::string name;
        counter_record_t counter;
        bool switch_tracking;
        chosen_t expected;
        /// The value stream, or the activity stream (key 1).
        bool activity_stream = false;
        /// Told of thread exits by the sink.
        bool exit_listener = false;
    };
    // Rows that differ in one input show what decides. Key 5 with a delta and an event code gives
    // cpu_thread_delta with switch tracking and attributable_delta without it. Key 6 is not in the
    // set of keys counted per thread, so switch tracking alone does not change its consumer. The
    // basic core thread consumer listens for thread exits in each of its rows but the one with key
    // 5 and switch tracking.
    const std::vector<case_t> cases = {
        {"activity of any device", description(other_key, device_t::cpu, class_t::activity, proc_t::yes), false,
         chosen_t::activity, true},
        {"display", description(other_key, device_t::display, class_t::delta, proc_t::no), false, chosen_t::basic_thread,
         false, true},
        {"system-wide process counter", description(other_key, device_t::system_wide, class_t::absolute, proc_t::yes),
         false, chosen_t::basic_thread, false, true},
        {"gpu", description(other_key, device_t::gpu, class_t::delta, proc_t::no, std::nullopt, 4), false,
         chosen_t::basic_core_thread, false, true},
        {"video", description(other_key, device_t::video, class_t::incident, proc_t::yes), false,
         chosen_t::basic_core_thread, false, true},
        {"cpu delta per process", description(other_key, device_t::cpu, class_t::delta, proc_t::yes), false,
         chosen_t::cpu_thread_delta},
        {"cpu absolute per process", description(other_key, device_t::cpu, class_t::absolute, proc_t::yes), false,
         chosen_t::basic_core_thread, false, true},
        {"cpu delta with an event code, perf counts it per thread, switch tracking",
         description(per_thread_key, device_t::cpu, class_t::delta, proc_t::no, 0x11), true, chosen_t::cpu_thread_delta},
        {"cpu incident maybe per process, perf counts it per thread, switch tracking",
         description(per_thread_key, device_t::cpu, class_t::incident, proc_t::maybe), true, chosen_t::basic_core_thread},
        {"cpu delta with an event code without switch tracking",
         description(per_thread_key, device_t::cpu, class_t::delta, proc_t::no, 0x11), false, chosen_t::attributable_delta},
        {"cpu delta maybe per process, not counted per thread",
         description(other_key, device_t::cpu, class_t::delta, proc_t::maybe), true, chosen_t::attributable_delta},
        {"cpu absolute with an event code", description(other_key, device_t::cpu, class_t::absolute, proc_t::no, 0x11),
         false, chosen_t::attributable_incident},
        {"cpu absolute maybe per process without event code",
         description(other_key, device_t::cpu, class_t::absolute, proc_t::maybe), false, chosen_t::basic_core_thread,
         false, true},
        {"cpu delta not per process", description(other_key, device_t::cpu, class_t::delta, proc_t::no), false,
         chosen_t::basic_core_thread, false, true},
    };
    const db_counter_event_streams_t::counter_mapper_t no_descriptions;
    for (const case_t& c : cases) {
        test::counter_consumer_db_t db;
        {
            // A fresh object for each row holds a single counter, which is why the expected number
            // of exit consumers is 0 or 1. The block destroys it before db.finish() is called.
            db_counter_event_streams_t streams(*db.root, no_descriptions, {per_thread_key}, c.switch_tracking);
            const auto* consumer = streams.create_streams(c.counter);
            // The optional is compared with a plain enumerator, so nullopt is unequal to each
            // expected value; the message tests for it before dereferencing.
            EXPECT_EQ(chosen(consumer), c.expected) << c.name << ": got " << (chosen(consumer) ? name_of(*chosen(consumer)) : "none");
            EXPECT_EQ(streams.find_consumer(db_counter_event_streams_t::capture_kind, c.counter.key), consumer) << c.name;
            EXPECT_EQ(streams.thread_exit_consumers().size(), c.exit_listener ? 1u : 0u) << c.name;
        }
        const auto reader = db.finish();
        // Both roots are checked with opposite expectations, so a counter stored under the wrong
        // one, or under both, fails.
        EXPECT_EQ(reader.has_counter(db_root_type_key_t::capture_activity, c.counter.key), c.activity_stream) << c.name;
        EXPECT_EQ(reader.has_counter(db_root_type_key_t::capture_counters, c.counter.key), !c.activity_stream) << c.name;
    }
}

TEST(db_counter_event_streams, a_device_type_outside_the_five_is_an_assertion)
{
    test::counter_consumer_db_t db;
    const db_counter_event_streams_t::counter_mapper_t no_descriptions;
    db_counter_event_streams_t streams(*db.root, no_descriptions, {}, false);
    // The call is wrapped in a lambda so that it runs inside the helper, which is also given the
    // expected assertion text.
    test::expect_assertion(
        [&] { streams.create_streams(description(1, static_cast<device_t>(5), class_t::delta, proc_t::no)); },
        "unexpected basic_device_type_t");
}

TEST(db_counter_event_streams, keys_without_description_or_definition_stay_without_consumer)
{
    test::counter_consumer_db_t db;
    const db_counter_event_streams_t::counter_mapper_t no_descriptions;
    {
        db_counter_event_streams_t streams(*db.root, no_descriptions, {}, false);
        using namespace zqcformat::pass_two;
        EXPECT_EQ(streams.get_consumer(capture_counter_key_t{3}), nullptr);
        // This lookup finds no definition and its null answer is kept, which the check after the
        // late definition relies on.
        EXPECT_EQ(streams.get_consumer(annotation_counter_key_t{3}), nullptr);
        EXPECT_EQ(streams.find_activity_stream(atrace_counter_key_t{3}), nullptr);
        // Defined later, a key already looked up keeps its answer.
        streams.dynamic_counter_definitions()[{3, 0}] = base_counter_t{};
        EXPECT_EQ(streams.get_consumer(annotation_counter_key_t{3}), nullptr);
        base_counter_t activity;
        activity.counter_class = class_t::activity;
        activity.activities = {{"A", 1}, {"B", 2}, {"C", 3}};
        // The definition must be in place before the first lookup of tracepoint key 4, since the
        // answer of a lookup stays. The second part of the map key, 3, goes with the tracepoint
        // kind here.
        streams.dynamic_counter_definitions()[{4, 3}] = activity;
        auto* stream = streams.find_activity_stream(tracepoint_counter_key_t{4});
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->slots(), 3u);
        EXPECT_NE(streams.get_consumer(tracepoint_counter_key_t{4}), nullptr);
        // Every atrace key gets a consumer; the same number in two kinds gets two streams.
        EXPECT_NE(streams.get_consumer(atrace_counter_key_t{4}), nullptr);
        // Key 3 was looked up as an annotation but got no consumer, so it does not count as used.
        EXPECT_EQ(streams.used_keys(db_counter_event_streams_t::tracepoint_kind), (std::set<std::uint32_t>{4}));
        EXPECT_EQ(streams.used_keys(db_counter_event_streams_t::annotation_kind), (std::set<std::uint32_t>{}));
    }
    const auto reader = db.finish();
    // A tracepoint activity has both an activity stream and a value stream, unlike a capture
    // activity, which the first test finds under the activity root alone.
    EXPECT_TRUE(reader.has_counter(db_root_type_key_t::tracepoint_activity, 4));
    EXPECT_TRUE(reader.has_counter(db_root_type_key_t::tracepoint_counters, 4));
    EXPECT_TRUE(reader.has_counter(db_root_type_key_t::atrace_counters, 4));
    EXPECT_FALSE(reader.has_counter(db_root_type_key_t::annotation_counters, 3));
}

}
}
