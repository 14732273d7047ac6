/*
 * Checks how the counters of events.xml are indexed for lookup and how a stock counter is merged
 * with a recorded one. build() writes a fragment to a scratch file, reads it back and constructs
 * the map, so most map tests run from XML text to lookup. Named counters are found by name, the
 * others by counter set and event code, through a table shared by the sets of a category. The last
 * tests cover make_counter_record(), which takes a title and an option of the kind such a lookup
 * returns and puts them into the display name.
 */
#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/xml/make_counter_record.hpp"
#include "core/xml/stock_counter_map.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::xml {
namespace {

stock_counter_map_t build(const std::string& body)
{
    // The directory must outlive the reading of the file, which holds because the returned map is
    // built before dir is destroyed.
    const test::scratch_directory_t dir;
    return stock_counter_map_t(read_events_xml(dir.write("events.xml", "<events>" + body + "</events>")));
}

/// The registered event codes of a counter set, each with its option delta (or -1).
std::map<std::uint64_t, std::int64_t> codes_of(const stock_counter_map_t& map, const std::string& counter_set)
{
    std::map<std::uint64_t, std::int64_t> codes;
    // A set holds only an index into the tables, as sets of one category share a table. at() makes
    // an unknown set throw rather than look like an empty one.
    const auto& table = map.event_code_tables.at(map.counter_set_instances.at(counter_set).table_index);
    for (const auto& [code, entry] : table) {
        // The marker is -1 because 0 is a real delta.
        codes[code] = entry.option ? static_cast<std::int64_t>(entry.option->event_delta) : -1;
    }
    return codes;
}

TEST(stock_counter_map, empty_model_gives_an_empty_map)
{
    const stock_counter_map_t map{events_xml_t{}};
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(map.event_code_tables.empty());
    EXPECT_TRUE(map.counter_set_instances.empty());
}

// An option set registers one code per option, base plus delta: 0x40 with 0 and 1 gives 0x40 and
// 0x41, while 0x20 with 1 and 2 gives 0x21 and 0x22. A set without options acts like none, so 0x30
// is registered alone, and an option without event_delta counts as 0. The named S1_ccnt has code
// 0x11 too but causes no clash, because named counters stay out of the code tables.
TEST(stock_counter_map, indexes_named_counters_and_counter_set_events)
{
    const auto map = build(
        "<counter_set name='S1' title='One'/>"
        "<category name='CPU' counter_set='S1' device_instance='cpu0'>"
        "  <option_set name='o01'><option name='zero'/><option name='one' event_delta='1'/></option_set>"
        "  <option_set name='o12'><option name='one' event_delta='1'/><option name='two' event_delta='2'/></option_set>"
        "  <option_set name='none'/>"
        "  <event counter='S1_ccnt' event='0x11' name='Cycles'/>"
        "  <event event='0x11' name='Cycles'/>"
        "  <event event='0x40' option_set='o01' name='A'/>"
        "  <event event='0x20' option_set='o12' name='B'/>"
        "  <event event='0x30' option_set='none' name='C'/>"
        "</category>"
        "<category name='GPU'><counter_set name='G1' title='x'/><counter_set name='G2' title='y'/>"
        "  <event event='0x11' name='Busy'/></category>"
        "<category name='Named only'><counter_set name='N1'/><event counter='n_a'/></category>");

    ASSERT_EQ(map.counters_by_name.size(), 2u);
    EXPECT_EQ(map.find_named_counter("S1_ccnt")->device_instance, "cpu0");
    EXPECT_EQ(map.find_named_counter("n_a")->device_instance, "");
    EXPECT_EQ(map.find_named_counter("n_A"), nullptr);

    ASSERT_EQ(map.counter_set_events.size(), 5u);
    ASSERT_EQ(map.event_code_tables.size(), 2u) << "one table per category with counter-set events";
    EXPECT_EQ(codes_of(map, "S1"), (std::map<std::uint64_t, std::int64_t>{
                                       {0x11, -1}, {0x21, 1}, {0x22, 2}, {0x30, -1}, {0x40, 0}, {0x41, 1}}));
    EXPECT_EQ(map.counter_set_instances.at("S1").title, "") << "a category's only set has no title";
    EXPECT_EQ(map.counter_set_instances.at("G1").title, "x");
    EXPECT_EQ(map.counter_set_instances.at("G2").title, "y");
    // Both sets of the GPU category point at one table and differ only in title.
    EXPECT_EQ(map.counter_set_instances.at("G1").table_index, map.counter_set_instances.at("G2").table_index);
    EXPECT_EQ(map.counter_set_instances.count("N1"), 0u) << "no counter-set events, no instance";

    // Code 0x11 exists in both categories, and the set name decides which table is searched:
    // 'Cycles' through S1, 'Busy' through G2.
    const auto a = map.find_counter_set_event("S1", 0x11);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->counter.common.basic_properties.name, "Cycles");
    EXPECT_FALSE(a->option);
    const auto b = map.find_counter_set_event("S1", 0x21);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->counter.common.basic_properties.name, "B");
    EXPECT_EQ(b->option, (stock_counter_map_t::option_ref_t{"one", 1}));
    const auto g = map.find_counter_set_event("G2", 0x11);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->counter.common.basic_properties.name, "Busy");
    EXPECT_EQ(g->title, "y");
    EXPECT_FALSE(map.find_counter_set_event("S1", 0x20)) << "deltas 1 and 2 do not register the base code";
    // Set names match by exact case, and an unknown set gives an empty result, not an exception.
    EXPECT_FALSE(map.find_counter_set_event("s1", 0x11));
    EXPECT_FALSE(map.find_counter_set_event("N1", 0x11));
}

TEST(stock_counter_map, every_fault_is_reported)
{
    struct case_t {
        std::string body;
        std::string message;
    };
    // This is the printed form of a counter with only event code 5 set, as clash messages show it.
    // A new field in that output, or a changed default, has to be followed here.
    const std::string plain = "{ common={ basic_properties={ title=, name=, description=, units=, activities=[], "
                              "multiplier=1, device_type={ basic_device_type=system_wide, name= }, counter_class=delta, "
                              "counter_display=accumulate, graph_rendering_type=filled, series_composition=stacked, "
                              "colour=0x0, is_process_counter=maybe, core_count=0, average_cores=0, average_selection=0, "
                              "percentage=0 }, counter_name=, ftrace_regex=, ftrace_tracepoint_name=, "
                              "ftrace_tracepoint_field=, event_code={5}, mode=system_wide, derived=0, metric=0 }, "
                              "device_instance= }";
    // A code clash is judged after adding the option delta: event 5 with delta 2 lands on 7,
    // already taken by the plain event 7, and the message shows base code 5 with + 2. An entry
    // without an option is printed with + 0. The expected text for 7 is plain with its
    // event_code={5}, 14 characters long, swapped out. A named counter must be unique across
    // categories, not just within one.
    const std::vector<case_t> cases = {
        {"<category><event counter='c'/></category><category><event counter='c'/></category>",
         "Counter with counter='c' appears more than once"},
        {"<category name='Loose'><event event='1'/></category>",
         "Category 'Loose' contains an event that is neither globally accessible, nor part of a counter set"},
        {"<category name='K'><counter_set name='S'/><option_set name='o'><option name='z'/></option_set>"
         "<event event='5' option_set='o'/><event event='5'/></category>",
         "The event code 5 appears more than once in category 'K' as events {" + plain + " + 0} and {" + plain + " + 0}"},
        {"<category name='K'><counter_set name='S'/><option_set name='o'><option name='z' event_delta='2'/></option_set>"
         "<event event='7'/><event event='5' option_set='o'/></category>",
         "The event code 7 appears more than once in category 'K' as events {" +
             plain.substr(0, plain.find("event_code={5}")) + "event_code={7}" +
             plain.substr(plain.find("event_code={5}") + 14) + " + 0} and {" + plain + " + 2}"},
        {"<category name='M'><counter_set name='A' title='a'/><counter_set name='B'/><event event='1'/></category>",
         "Category 'M' contains multiple counter_set elements, some without title attributes"},
    };
    for (const auto& c : cases) {
        try {
            build(c.body);
            ADD_FAILURE() << "no error for " << c.body;
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), codec_error_t::invalid_events_xml) << c.body;
            EXPECT_EQ(std::string(e.what()), c.message + ": Invalid events.xml contents") << c.body;
        }
    }
    // Untitled sets are only a fault when the category has counter-set events.
    EXPECT_NO_THROW(build("<category name='M'><counter_set name='A'/><counter_set name='B'/><event counter='x'/></category>"));
    stock_counter_map_t map;
    map.add_counter_set_instance("S", "", 0);
    try {
        // The same set is refused even though title and table index differ, so the first instance
        // can't be overwritten.
        map.add_counter_set_instance("S", "t", 1);
        ADD_FAILURE() << "second instance accepted";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to insert counter set instance as 'S' already exists: Invalid events.xml contents");
    }
}

// The two sides differ in name, title, mode and core count, so the origin of each merged value
// shows. The recording supplies what identifies the counter, such as event code and key; the stock
// side supplies what describes it, such as title, units and mode.
TEST(make_counter_record, takes_identity_from_the_recorded_and_display_from_the_stock_counter)
{
    counter_record_t recorded;
    recorded.common.counter_name = "QELTv8_Faldron_Kite_cnt2";
    recorded.common.event_code = 0x21;
    recorded.common.basic_properties.name = "recorded name";
    recorded.common.basic_properties.title = "recorded title";
    recorded.common.basic_properties.core_count = 4;
    recorded.common.basic_properties.device_type = {basic_device_type_t::cpu, "little"};
    recorded.common.mode = counter_mode_t::system_wide;
    recorded.key = 17;
    recorded.energy_type = energy_counter_type_t::power;
    recorded.cluster = 1;
    recorded.count = 3;
    recorded.selected = true;
    recorded.hide_by_default = true;
    recorded.is_available_live = false;
    recorded.device_instance = "recorded instance";

    stock_counter_t stock;
    stock.common.basic_properties.name = "N";
    stock.common.basic_properties.title = "Branch";
    stock.common.basic_properties.units = "events";
    stock.common.basic_properties.core_count = 1;
    stock.common.basic_properties.device_type = {basic_device_type_t::cpu, ""};
    stock.common.mode = counter_mode_t::per_core;
    stock.common.counter_name = "stock name";
    stock.common.derived = true;
    stock.device_instance = "stock instance";

    const auto merged = make_counter_record(recorded, stock, "", std::nullopt);
    EXPECT_EQ(merged.common.counter_name, recorded.common.counter_name);
    EXPECT_EQ(merged.common.event_code, 0x21u);
    EXPECT_EQ(merged.common.mode, counter_mode_t::per_core);
    EXPECT_TRUE(merged.common.derived);
    EXPECT_EQ(merged.common.basic_properties.title, "Branch");
    EXPECT_EQ(merged.common.basic_properties.name, "N");
    EXPECT_EQ(merged.common.basic_properties.units, "events");
    // The core count comes from the recording, 4 and not 1. The device type is cpu on both sides
    // and the stock one has no name, so the recorded 'little' is kept.
    EXPECT_EQ(merged.common.basic_properties.core_count, 4u);
    EXPECT_EQ(merged.common.basic_properties.device_type, (device_type_t{basic_device_type_t::cpu, "little"}));
    EXPECT_EQ(merged.device_instance, "stock instance");
    EXPECT_EQ(merged.key, 17u);
    EXPECT_EQ(merged.energy_type, energy_counter_type_t::power);
    EXPECT_EQ(merged.cluster, 1u);
    EXPECT_EQ(merged.count, 3u);
    EXPECT_TRUE(merged.selected);
    EXPECT_TRUE(merged.hide_by_default);
    EXPECT_FALSE(merged.is_available_live);

    // Now the stock counter is system-wide and of another basic type: the core count becomes 0
    // although 4 were recorded, and 'little' no longer applies.
    stock.common.mode = counter_mode_t::system_wide;
    stock.common.basic_properties.device_type = {basic_device_type_t::gpu, "Vosk-M52"};
    const auto system_wide = make_counter_record(recorded, stock, "", std::nullopt);
    EXPECT_EQ(system_wide.common.basic_properties.core_count, 0u);
    EXPECT_EQ(system_wide.common.basic_properties.device_type.name, "Vosk-M52") << "other device type: stock's name";

    // The cast produces a mode the merge doesn't accept; it must throw rather than pass the value
    // on.
    stock.common.mode = static_cast<counter_mode_t>(7);
    EXPECT_THROW(make_counter_record(recorded, stock, "", std::nullopt), assertion_failure_t);
}

TEST(make_counter_record, names_the_option_and_the_counter_set_title)
{
    struct case_t {
        std::string title;
        std::optional<stock_counter_map_t::option_ref_t> option;
        std::string expected;
    };
    // The option comes before the title, each in its own brackets, and an empty title adds none.
    // An option with delta 0 is still named, so its presence decides, not its delta.
    const std::vector<case_t> cases = {
        {"T", stock_counter_map_t::option_ref_t{"O", 1}, "N (O) (T)"},
        {"T", std::nullopt, "N (T)"},
        {"", stock_counter_map_t::option_ref_t{"O", 0}, "N (O)"},
        {"", std::nullopt, "N"},
    };
    stock_counter_t stock;
    stock.common.basic_properties.name = "N";
    for (const auto& c : cases) {
        EXPECT_EQ(make_counter_record({}, stock, c.title, c.option).common.basic_properties.name, c.expected);
    }
}

}
}
