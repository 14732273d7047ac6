/*
 * Tests the mapper that notes which SPE description each CPU used and then builds one table row
 * per description. record is called for each sighting of a CPU and key and returns whether the key
 * has a description; build then lists the CPUs. The rows point into the properties object, so it
 * must outlive the mapper and the table.
 */
#include "zqcformat/capture/detail/spe_target_description_mapper.hpp"

#include "core/assertion_failure.hpp"
#include "core/xml/events_xml.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace corvane::zqcformat::capture::detail {
namespace {

using pairs_t = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

/// Properties with SPE descriptions under the attribute keys 3 and 7.
capture_xml_properties_t spe_properties()
{
    corvane::xml::captured_xml_t captured;
    corvane::xml::counters_xml_t counters;
    corvane::xml::events_xml_t events;
    capture_xml_properties_t properties(captured, counters, events);
    // Key 7 is filled before key 3, yet the table is expected in ascending key order.
    properties.spe_descriptions[7].name = "seven";
    properties.spe_descriptions[3].name = "three";
    return properties;
}

TEST(spe_target_description_mapper, lists_each_cpu_once_under_the_description_it_used)
{
    const capture_xml_properties_t properties = spe_properties();
    vm_spe_target_description_mapper_t mapper(properties);
    EXPECT_TRUE(mapper.record(5, 3));
    EXPECT_TRUE(mapper.record(1, 3));
    EXPECT_TRUE(mapper.record(5, 3));
    EXPECT_FALSE(mapper.record(2, 4)) << "no description: not SPE data";
    EXPECT_FALSE(mapper.record(2, 4));
    EXPECT_TRUE(mapper.record(2, 3)) << "a key without description was not remembered";

    const spe_target_description_mapping_t table = mapper.build();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].description, &properties.spe_descriptions.at(3));
    // Recorded as 5, 1, 5, 2, the CPUs come out sorted and without the repeat.
    EXPECT_EQ(table[0].cpus, (pairs_t{{0, 1}, {0, 2}, {0, 5}}));
    EXPECT_EQ(table[1].description, &properties.spe_descriptions.at(7));
    EXPECT_TRUE(table[1].cpus.empty()) << "an unused description lists no CPU";
}

TEST(spe_target_description_mapper, a_cpu_may_not_change_its_key)
{
    const capture_xml_properties_t properties = spe_properties();
    vm_spe_target_description_mapper_t mapper(properties);
    mapper.record(1, 3);
    // Key 7 has a description and key 4 has none. Both must fail, so a known CPU's key is compared
    // even when the new key would otherwise just return false.
    for (const std::uint32_t other : {7u, 4u}) {
        try {
            mapper.record(1, other);
            ADD_FAILURE() << "key " << other << " accepted";
        }
        catch (const assertion_failure_t& e) {
            // The message is the text of the checked expression, so renaming its variables breaks
            // this test.
            EXPECT_STREQ(e.what(), "it_m->second == key");
        }
    }
}

}
}
