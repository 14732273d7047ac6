/*
 * Checks the XML that describes a capture's counters. Values sent through the event sink create
 * counter streams, and the writer then lists metrics, built from metric events and their
 * attributes, followed by the counters that have a stream. The results are compared as text, child
 * by child. Inputs that contradict each other must end in an assertion instead of a file.
 */
#include "analysis/db/write/db_counter_metadata_writer.hpp"

#include "analysis/db/write/capture_db_root.hpp"
#include "core/assertion_failure.hpp"
#include "described_counters.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/pass_two/db_writer_event_consumer.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <map>
#include <string>
#include <vector>

namespace corvane::zqcformat::db {
namespace {

using namespace analysis::db::write;
using analysis::db::metric_event_type_t;

/// Each child's "vm" element with what it holds, as the file shows it.
std::vector<std::string> machine_parts(const tinyxml2::XMLElement& root)
{
    // Expects a "vm" element in every child, as its pointer is used without a test for null.
    std::vector<std::string> parts;
    for (const auto* child = root.FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        // Prints compactly into memory, without line breaks or indentation. A new printer for each
        // child keeps the text of earlier ones out.
        tinyxml2::XMLPrinter printer(nullptr, true);
        child->FirstChildElement("vm")->Accept(&printer);
        parts.push_back(std::string(child->Name()) + " " + printer.CStr());
    }
    return parts;
}

// Members build on those above them: the root on the folder, the sink on the root and the capture,
// and the counters element on the document that allocates it. Tests fill in the attributes and
// metric events before they call write.
struct counter_metadata_fixture_t {
    // The keys 7, 9 and 11 are the ones the capture describes. The tests use 11 as the metric, and
    // other numbers for keys that are unknown.
    described_counters_t capture{"<counter key='7' counter='Test_state'/>"
                                 "<counter key='9' counter='Test_level'/>"
                                 "<counter key='11' counter='Test_ipc'/>"};
    test::scratch_directory_t folder;
    std::unique_ptr<capture_db_root_t> root = create_capture_db_root(folder.path());
    db_writer_event_consumer_t sink{*root, capture.properties.counters, nullptr, false};
    std::map<std::int32_t, metric_attribute_t> attributes;
    std::vector<metric_event_entry_t> metric_events;
    std::map<std::uint32_t, std::string> atrace_names;
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* counters = document.NewElement("counters");

    // The element isn't emptied beforehand, so write is meant to be called once per fixture.
    std::vector<std::string> write()
    {
        document.InsertEndChild(counters);
        db_counter_metadata_writer_t::write(
            *counters, {capture.properties.counters, attributes, metric_events, sink.counter_streams(), atrace_names});
        return machine_parts(*counters);
    }
};

TEST(db_counter_metadata_writer, lists_metrics_then_the_counters_that_got_streams)
{
    counter_metadata_fixture_t f;
    // The activity counter only has its activity stream; the atrace key has no name.
    f.sink.write_activity_switch(10, pass_two::capture_counter_key_t{7}, 0, 1, unique_thread_id_t::system_wide, 3);
    f.sink.write_counter_value(20, pass_two::capture_counter_key_t{9}, std::nullopt, std::nullopt, 4);
    f.sink.write_counter_value(20, pass_two::atrace_counter_key_t{3}, std::nullopt, std::nullopt, 4);
    // Key 70 isn't described by the capture, and though a value arrives for it, it has no line in
    // the expected output.
    f.sink.write_counter_value(20, pass_two::capture_counter_key_t{70}, std::nullopt, std::nullopt, 4);
    // Attribute 100 supplies the sample period 1000 and the strobe period 5 of the metric.
    // Attribute 102 has a period as well, but with its flag set it belongs to the return event and
    // isn't taken as the sampling event.
    f.attributes = {{100, {1000, false, 5}}, {101, {0, false, 0}}, {102, {4000, true, 0}}};
    // An entry names its attribute key, event code, type and the metrics it belongs to. All three
    // belong to metric 11, so they end up in one element, sorted by code as 8, 9, 17 and not in
    // the order given. A plain event gets no type attribute.
    f.metric_events = {{100, 17, metric_event_type_t::cycles, {11}},
                       {101, 8, metric_event_type_t::plain, {11}},
                       {102, 9, metric_event_type_t::return_, {11}}};
    const std::vector<std::string> expected = {
        R"(metric <vm vm="0" key="11" sampling_event_key="100" sample_period="1000" strobe_period="5">)"
        R"(<event code="8" key="101"/><event code="9" key="102" type="return"/><event code="17" key="100" type="cycles"/></vm>)",
        R"(static_counter <vm vm="0" key="7" max_device_no="0"/>)",
        R"(static_counter <vm vm="0" key="9" max_device_no="0"/>)",
        R"(atrace_counter <vm vm="0" key="3" max_device_no="0"/>)",
    };
    EXPECT_EQ(f.write(), expected);
    // Key 3 isn't in atrace_names, so the attribute is left out altogether, which tinyxml2 reports
    // as null, and not written as an empty name.
    EXPECT_EQ(f.counters->LastChildElement("atrace_counter")->Attribute("name"), nullptr);
}

TEST(db_counter_metadata_writer, an_event_code_of_64_bits_is_written_whole_beside_one_of_its_low_32_bits)
{
    counter_metadata_fixture_t f;
    f.attributes = {{100, {1000, false, 5}}, {101, {0, false, 0}}};
    // 0x100000011 is 4294967296 + 17, so cut to 32 bits it would equal the other code, 17. Two
    // events with one code in a metric are an assertion, so a narrowed code would fail here and
    // not just print wrongly.
    f.metric_events = {{100, 0x11, metric_event_type_t::cycles, {11}}, {101, 0x1'0000'0011ULL, metric_event_type_t::plain, {11}}};
    const std::vector<std::string> expected = {
        R"(metric <vm vm="0" key="11" sampling_event_key="100" sample_period="1000" strobe_period="5">)"
        R"(<event code="17" key="100" type="cycles"/><event code="4294967313" key="101"/></vm>)",
    };
    EXPECT_EQ(f.write(), expected);
}

TEST(db_counter_metadata_writer, a_capture_without_metric_events_writes_no_metric)
{
    counter_metadata_fixture_t f;
    // Metric 11 is described, but that alone isn't enough for an element. No values were sent
    // either, so no counter has a stream.
    EXPECT_TRUE(f.write().empty());
}

TEST(db_counter_metadata_writer, metric_events_that_do_not_fit_their_attributes_are_assertions)
{
    struct case_t {
        const char* name;
        std::map<std::int32_t, metric_attribute_t> attributes;
        std::vector<metric_event_entry_t> events;
        std::string failure;
    };
    // In the duplicate row, attributes 100 and 101 both bring code 17 to metric 11. In the last
    // two rows, key 12 isn't among the described keys, and key 9 is described but is a plain
    // counter.
    const std::vector<case_t> cases = {
        {"no attribute", {}, {{100, 17, metric_event_type_t::cycles, {11}}}, "attribute != nullptr"},
        {"a sampling event that is not the cycle counter", {{100, {1000, false, 0}}},
         {{100, 17, metric_event_type_t::plain, {11}}}, "is_sampling == (entry.type == metric_event_type_t::cycle_counter)"},
        {"one code twice", {{100, {1000, false, 0}}, {101, {0, false, 0}}},
         {{100, 17, metric_event_type_t::cycles, {11}}, {101, 17, metric_event_type_t::plain, {11}}}, "inserted"},
        {"a metric key without description", {{100, {1000, false, 0}}}, {{100, 17, metric_event_type_t::cycles, {12}}},
         "series != nullptr"},
        {"a key that is no metric", {{100, {1000, false, 0}}}, {{100, 17, metric_event_type_t::cycles, {9}}},
         "series->get_counter().common.metric"},
    };
    for (const case_t& c : cases) {
        // A new fixture gives each case an empty document, so what a failed write left behind
        // can't reach the next one.
        counter_metadata_fixture_t f;
        f.attributes = c.attributes;
        f.metric_events = c.events;
        try {
            f.write();
            ADD_FAILURE() << c.name << " was written";
        }
        catch (const assertion_failure_t& e) {
            EXPECT_EQ(std::string(e.what()), c.failure) << c.name;
        }
    }
}

}
}
