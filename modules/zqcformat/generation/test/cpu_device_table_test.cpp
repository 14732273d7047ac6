/*
 * Checks the joining of two sources into one table per machine: the capture properties place each
 * CPU in a cluster, and the cluster information adds a record for each core. A CPU known to one
 * source only must raise an error rather than leave a partial row.
 */
#include "zqcformat/generation/cpu_device_table.hpp"

#include "core/xml/events_xml.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane::zqcformat::capture::detail {
namespace {

/// A perf capture description whose CPUs sit in the given clusters.
capture_xml_properties_t properties_of(std::map<std::uint32_t, std::uint32_t> cpu_clusters)
{
    corvane::xml::captured_xml_t captured;
    captured.protocol_type = capture_protocol_type_t::perf;
    captured.protocol_version = 920;
    corvane::xml::counters_xml_t counters;
    const capture_xml_properties_t base(captured, counters, corvane::xml::events_xml_t{});
    // The last map goes from CPU number to cluster index, so {2, 1} puts CPU 2 into the cluster
    // named at index 1.
    return capture_xml_properties_t(base, {{0, "Faldron-Wren"}, {1, "Faldron-Kite"}}, std::move(cpu_clusters));
}

TEST(cpu_device_table, lists_every_host_cpu_with_its_cluster_topology_name_and_cpuid)
{
    const capture_xml_properties_t properties = properties_of({{0, 0}, {1, 1}});
    corvane::analysis::cluster_information_t clusters;
    clusters.cores[0] = {state::cpu_topology_t{0, 0, 0, 0}, "Faldron-Wren", 0x41d03};
    // No topology and a cpuid of 0 still make a row. The topology has to stay absent, because all
    // zeros is a real position, the one core 0 has.
    clusters.cores[1] = {std::nullopt, "Faldron-Kite", 0};

    const cpu_device_table_t table = build_cpu_device_table(properties, clusters);
    ASSERT_EQ(table.size(), 1u);
    const auto& host = table.at(0);
    ASSERT_EQ(host.size(), 2u);
    EXPECT_EQ(host.at(0).cluster, 0u);
    EXPECT_EQ(host.at(0).topology, (state::cpu_topology_t{0, 0, 0, 0}));
    EXPECT_EQ(host.at(0).name, "Faldron-Wren");
    EXPECT_EQ(host.at(0).cpuid, 0x41d03u);
    EXPECT_EQ(host.at(1).cluster, 1u);
    EXPECT_FALSE(host.at(1).topology.has_value());
    EXPECT_EQ(host.at(1).cpuid, 0u);
}

TEST(cpu_device_table, a_cpu_missing_from_either_map_is_an_out_of_range_error)
{
    corvane::analysis::cluster_information_t one_core;
    one_core.cores[0] = {std::nullopt, "Faldron-Wren", 0};
    corvane::analysis::cluster_information_t two_cores = one_core;
    two_cores.cores[1] = {std::nullopt, "Faldron-Kite", 0};
    struct case_t {
        const char* name;
        capture_xml_properties_t properties;
        // A reference, so both cluster objects have to outlive the array of cases.
        const corvane::analysis::cluster_information_t& clusters;
    };
    // First case: CPU 1 has a cluster but no core record. Second case: core 1 has a record, but
    // the properties place only CPUs 0 and 2.
    const case_t cases[] = {
        {"no record", properties_of({{0, 0}, {1, 1}}), one_core},
        {"no cluster", properties_of({{0, 0}, {2, 1}}), two_cores},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(build_cpu_device_table(c.properties, c.clusters), std::out_of_range);
    }
}

}
}
