/*
 * Checks how cpufreq_counter_series_mapper_t chooses the counter key that holds each CPU's
 * frequency. properties_of assembles capture properties from counter names, cluster names and
 * optional tracepoints; build then derives a key per CPU and a default key. A counter named after
 * a cluster serves that cluster's CPUs, and the Linux counter or the counter of a single cluster
 * fills the gaps. key_of adds a last resort, the counter bound to the tracepoint, and ambiguous
 * input must end in an assertion failure.
 */
#include "zqcformat/capture/detail/cpufreq_counter_series_mapper.hpp"

#include "core/assertion_failure.hpp"
#include "core/xml/events_xml.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/capture/detail/tracepoint_counter_series_mapper.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::zqcformat::capture::detail {
namespace {

using keys_t = std::unordered_map<std::uint32_t, std::uint32_t>;

/// Four CPUs in the given clusters (two per cluster when there are two), and the counters.
capture_xml_properties_t properties_of(const std::vector<std::pair<std::uint32_t, std::string>>& counters,
                                       const std::vector<std::string>& clusters,
                                       std::vector<std::pair<std::string, std::string>> tracepoints = {})
{
    corvane::xml::captured_xml_t captured;
    captured.protocol_type = capture_protocol_type_t::perf;
    captured.protocol_version = 920;
    // This count bounds the mapping: CPUs 0 to 3 can get keys, and CPU 3 is the highest.
    captured.target.cores = 4;
    for (const auto& [key, name] : counters) {
        counter_record_t record;
        record.key = key;
        record.common.counter_name = name;
        for (const auto& [counter, tracepoint] : tracepoints) {
            // Tracepoints are attached by counter name, so every counter with that name receives
            // it.
            if (counter == name) {
                record.common.ftrace_tracepoint_name = tracepoint;
            }
        }
        captured.counters.push_back(record);
    }
    corvane::xml::counters_xml_t counters_xml;
    for (std::uint32_t i = 0; i < clusters.size(); ++i) {
        counters_xml.cluster_names.emplace(i, clusters[i]);
    }
    for (std::uint32_t cpu = 0; cpu < 4; ++cpu) {
        // With two clusters, cpu / 2 puts CPUs 0 and 1 in cluster 0 and CPUs 2 and 3 in cluster 1.
        // With one name or none, all four CPUs are in cluster 0.
        counters_xml.cpu_clusters.emplace(cpu, clusters.size() < 2 ? 0 : cpu / 2);
    }
    const corvane::xml::events_xml_t events;
    return capture_xml_properties_t(captured, counters_xml, events);
}

// Returns the text of the failed condition, which tells the tests which check stopped build. The
// fixed text for no failure keeps a successful build from matching an expected condition.
std::string assertion_of(const capture_xml_properties_t& properties)
{
    try {
        cpufreq_counter_series_mapper_t::build(properties);
    }
    catch (const assertion_failure_t& e) {
        return e.what();
    }
    return "(no assertion failure)";
}

TEST(cpufreq_counter_series_mapper, maps_each_cpu_to_the_frequency_counter_of_its_cluster_or_a_fallback)
{
    struct case_t {
        std::string what;
        std::vector<std::pair<std::uint32_t, std::string>> counters;
        std::vector<std::string> clusters;
        keys_t cpu_keys;
        std::optional<std::uint32_t> default_key;
    };
    // Beta_freq beside the Linux counter shows the priority: CPUs 2 and 3 take key 11 from their
    // cluster, while CPUs 0 and 1 fall back to 13. Gamma_freq matches no cluster, so it is used
    // when there is one cluster but ignored when there are two. The name "_freq" leaves an empty
    // cluster name, which matches only a cluster whose name is empty too.
    const std::vector<case_t> cases = {
        {"two clusters", {{10, "Alpha_freq"}, {11, "Beta_freq"}}, {"Alpha", "Beta"}, {{0, 10}, {1, 10}, {2, 11}, {3, 11}}, 11},
        {"one cluster, another name", {{12, "Gamma_freq"}}, {"Alpha"}, {{0, 12}, {1, 12}, {2, 12}, {3, 12}}, 12},
        {"no cluster names", {{12, "Gamma_freq"}}, {}, {{0, 12}, {1, 12}, {2, 12}, {3, 12}}, 12},
        {"an unmatched counter of two clusters beside the Linux one",
         {{14, "Gamma_freq"}, {13, "Linux_power_cpu_freq"}}, {"Alpha", "Beta"}, {{0, 13}, {1, 13}, {2, 13}, {3, 13}}, 13},
        {"a cluster's counter beside the Linux one", {{13, "Linux_power_cpu_freq"}, {11, "Beta_freq"}}, {"Alpha", "Beta"},
         {{0, 13}, {1, 13}, {2, 11}, {3, 11}}, 11},
        {"an empty counter set names only an empty cluster name", {{15, "_freq"}}, {"Alpha", "Beta"}, {}, std::nullopt},
        {"an empty counter set and an empty cluster name", {{15, "_freq"}}, {"", "Beta"}, {{0, 15}, {1, 15}}, std::nullopt},
        {"names too short or of another kind", {{16, "freq"}, {17, "Alpha_cycles"}}, {"Alpha"}, {}, std::nullopt},
    };
    for (const case_t& c : cases) {
        const auto mapper = cpufreq_counter_series_mapper_t::build(properties_of(c.counters, c.clusters));
        EXPECT_EQ(mapper.cpu_keys(), c.cpu_keys) << c.what;
        // The default is the key of CPU 3. When just CPUs 0 and 1 are mapped, as with the empty
        // cluster name, there is no default.
        EXPECT_EQ(mapper.default_key(), c.default_key) << c.what;
    }
}

TEST(cpufreq_counter_series_mapper, a_cpu_beyond_the_count_takes_the_highest_cpus_key_else_the_bound_counter)
{
    const auto two = cpufreq_counter_series_mapper_t::build(properties_of({{10, "Alpha_freq"}, {11, "Beta_freq"}},
                                                                          {"Alpha", "Beta"}));
    EXPECT_EQ(two.key_of(1, std::nullopt), 10u);
    // CPU 9 has no entry, so it takes the default 11, which wins over the bound counter 51.
    EXPECT_EQ(two.key_of(9, 51), 11u);

    // This name does not end in "_freq", so build ignores it and the counter can be reached
    // through its tracepoint alone.
    const auto properties = properties_of({{51, "Probe_frequency"}}, {"Alpha", "Beta"},
                                          {{"Probe_frequency", "power/cpu_frequency"}});
    const auto none = cpufreq_counter_series_mapper_t::build(properties);
    EXPECT_TRUE(none.cpu_keys().empty());
    const tracepoint_counter_series_mapper_t tracepoints(properties);
    const counter_record_t* bound = tracepoints.find("cpu_frequency");
    ASSERT_NE(bound, nullptr);
    // The tracepoint is found with or without its "power/" group, and both spellings give the same
    // record.
    EXPECT_EQ(tracepoints.find("power/cpu_frequency"), bound);
    EXPECT_EQ(tracepoints.find("cpu_idle"), nullptr);
    // With neither a CPU key nor a default, the bound counter's key is returned; without that one
    // as well, the result is empty.
    EXPECT_EQ(none.key_of(0, bound->key), 51u);
    EXPECT_EQ(none.key_of(0, std::nullopt), std::nullopt);
}

TEST(cpufreq_counter_series_mapper, a_second_counter_for_one_place_is_an_assertion_failure)
{
    // Each case fills one place twice: the Linux counter, the counter of cluster Alpha, and the
    // unmatched counter of a single cluster. The expected text names the check for that place.
    EXPECT_EQ(assertion_of(properties_of({{1, "Linux_power_cpu_freq"}, {2, "Linux_power_cpu_freq"}}, {})),
              "!linux_power_cpu_freq.has_value()");
    EXPECT_EQ(assertion_of(properties_of({{1, "Alpha_freq"}, {2, "Alpha_freq"}}, {"Alpha", "Beta"})), "inserted");
    EXPECT_EQ(assertion_of(properties_of({{1, "Gamma_freq"}, {2, "Delta_freq"}}, {"Alpha"})),
              "!single_cluster_cpu_freq.has_value()");
}

}
}
