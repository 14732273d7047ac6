/*
 * Checks how complete_counter_descriptions fills in the title, name and device of recorded
 * counters from stock event descriptions. stock_map turns event XML into the lookup map, recorded
 * builds the bare counters, and the results are compared by position, so output order must follow
 * input order. A counter is matched by its counter set and event code, then by its own name, and
 * otherwise gets fallback text built from its name and code.
 */
#include "core/xml/events_xml.hpp"
#include "core/xml/stock_counter_map.hpp"
#include "test_support/capture_folder_writer.hpp"
#include "zqcformat/xml/complete_counter_descriptions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::zqcformat::xml {
namespace {

corvane::xml::stock_counter_map_t stock_map(const std::string& body)
{
    // The return value is fully built from the parsed file before folder goes out of scope.
    const test::capture_folder_writer_t folder;
    return corvane::xml::stock_counter_map_t(
        corvane::xml::read_events_xml(folder.write("events.xml", "<events>" + body + "</events>")));
}

counter_record_t recorded(const std::string& name, std::optional<std::uint64_t> code, const std::string& title = {},
                          const std::string& display_name = {})
{
    counter_record_t record;
    record.common.counter_name = name;
    record.common.event_code = code;
    record.common.basic_properties.title = title;
    record.common.basic_properties.name = display_name;
    // A non-zero key lets the test see that completion carries the key over.
    record.key = 9;
    return record;
}

// The option set makes a second code available: base 0x40 plus event_delta 1 gives 0x41.
const std::string stock_events =
    "<counter_set name='QELTv8_Faldron_Kite_cnt' count='6'/>"
    "<category name='Kite' counter_set='QELTv8_Faldron_Kite_cnt' device_instance='cpu'>"
    "  <event counter='QELTv8_Faldron_Kite_ccnt' event='0xff' title='Clock' name='Cycles'/>"
    "  <event event='0x08' title='Instruction' name='Retired'/>"
    "  <option_set name='ways'><option name='way 1' event_delta='1'/></option_set>"
    "  <event event='0x40' option_set='ways' title='Cache' name='Ways'/>"
    "</category>"
    "<category name='Software'><event counter='Linux_cpu_user' title='CPU' name='User'/></category>";

TEST(complete_counter_descriptions, completes_from_counter_set_events_then_named_counters)
{
    const auto stock = stock_map(stock_events);
    const std::vector<counter_record_t> input = {
        recorded("QELTv8_Faldron_Kite_cnt3", 0x08),
        recorded("QELTv8_Faldron_Kite_ccnt", 0xff),
        recorded("QELTv8_Faldron_Kite_cnt0", 0x41),
        recorded("Linux_cpu_user", std::nullopt),
        recorded("Linux_cpu_user", 0x08),  // no counter set "Linux_cpu_user": found by name
        recorded("QELTv8_Faldron_Kite_cnt1", 0x99),
        recorded("QELTv8_Faldron_Kite_cnt1", 0x99, "T", "N"),
        recorded("Other_thing", std::nullopt),
        recorded("12", 0x08),
        recorded("", 0x08),
    };
    const auto output = complete_counter_descriptions(input, stock);
    // The checks below index output directly, so a wrong size has to stop the test here.
    ASSERT_EQ(output.size(), input.size());
    const auto title_and_name = [&output](std::size_t i) {
        const auto& p = output[i].common.basic_properties;
        return p.title + "/" + p.name;
    };
    EXPECT_EQ(title_and_name(0), "Instruction/Retired");
    EXPECT_EQ(output[0].device_instance, "cpu");
    EXPECT_EQ(output[0].common.counter_name, "QELTv8_Faldron_Kite_cnt3");
    EXPECT_EQ(output[0].key, 9u);
    EXPECT_EQ(title_and_name(1), "Clock/Cycles");
    // Code 0x41 resolves to the 0x40 event, and the option that supplied the delta of 1 is
    // appended in parentheses.
    EXPECT_EQ(title_and_name(2), "Cache/Ways (way 1)");
    EXPECT_EQ(title_and_name(3), "CPU/User");
    EXPECT_EQ(title_and_name(4), "CPU/User");
    // The set is known but has no event 0x99, so the counter name becomes the title and the code
    // is written in decimal: 0x99 is 153.
    EXPECT_EQ(title_and_name(5), "QELTv8_Faldron_Kite_cnt1/Unnamed event with code 153");
    // Same counter and code as the entry before, but a recorded title and name are kept instead of
    // the fallback.
    EXPECT_EQ(output[6], input[6]);
    EXPECT_EQ(title_and_name(7), "Other_thing/Other_thing");
    EXPECT_EQ(title_and_name(8), "12/Unnamed event with code 8") << "a digits-only name gives an empty set key";
    // With no counter name there is nothing to look up or to use as a title, so the record is
    // unchanged despite its code.
    EXPECT_EQ(output[9], input[9]);
}

TEST(complete_counter_descriptions, keeps_constants_and_everything_without_stock)
{
    // This name has a stock description, as the test above shows, so the constant class alone is
    // what keeps the record from being completed.
    auto constant = recorded("Linux_cpu_user", std::nullopt);
    constant.common.basic_properties.counter_class = counter_class_t::constant;
    const auto stock = stock_map(stock_events);
    EXPECT_EQ(complete_counter_descriptions({constant}, stock).at(0), constant);

    // Without stock descriptions every counter stays exactly as recorded, missing names too.
    const auto bare = recorded("QELTv8_Faldron_Kite_cnt1", 0x08);
    EXPECT_EQ(complete_counter_descriptions({bare}, corvane::xml::stock_counter_map_t{}).at(0), bare);
}

}
}
