/*
 * Decides which counter key carries the CPU frequency of each CPU. build sorts the capture's
 * frequency counters into those of a named cluster, one for a capture with at most one cluster,
 * and the general Linux power counter, then resolves a key for each CPU. key_of answers from that
 * result and uses the caller's bound key only as a last resort.
 */
#include "zqcformat/capture/detail/cpufreq_counter_series_mapper.hpp"

#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/counter_set_category_name.hpp"

#include "core/assertion_failure.hpp"

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace corvane::zqcformat::capture::detail {
namespace {

constexpr std::string_view linux_power_name = "Linux_power_cpu_freq";
constexpr std::string_view freq_suffix = "_freq";

bool names_cluster(const std::map<std::uint32_t, std::string>& names, std::uint32_t cluster, std::string_view set,
                   std::string_view display)
{
    // The display name may be empty, and must not then match a cluster whose name is empty too.
    const auto it = names.find(cluster);
    return it != names.end() && (it->second == set || (!display.empty() && it->second == display));
}

}

cpufreq_counter_series_mapper_t cpufreq_counter_series_mapper_t::build(const capture_xml_properties_t& properties)
{
    std::optional<std::uint32_t> linux_power_cpu_freq;
    std::optional<std::uint32_t> single_cluster_cpu_freq;
    std::map<std::uint32_t, std::uint32_t> cluster_keys;
    // Every cluster number either name table knows, ascending.
    std::set<std::uint32_t> clusters;
    for (const auto& names : {&properties.cluster_names, &properties.described_cluster_names}) {
        for (const auto& [cluster, name] : *names) {
            clusters.insert(cluster);
        }
    }
    for (const auto& [key, entry] : properties.counters) {
        const std::string& name = entry.record.common.counter_name;
        // Must be tested first, because this name also ends in "_freq" and would otherwise be
        // treated as a cluster's counter.
        if (name == linux_power_name) {
            CORVANE_CHECK(!linux_power_cpu_freq.has_value());
            linux_power_cpu_freq = key;
            continue;
        }
        if (name.size() <= 4 || !std::string_view(name).ends_with(freq_suffix)) {
            continue;
        }
        const std::string_view set = std::string_view(name).substr(0, name.size() - freq_suffix.size());
        const std::string display = counter_set_category_name(set, true);
        bool matched = false;
        for (const std::uint32_t cluster : clusters) {
            // Both tables are consulted, so a renamed cluster is still found under the capture's
            // own name. The search stops at the lowest matching cluster, and a second counter for
            // that cluster fails the check.
            if (names_cluster(properties.cluster_names, cluster, set, display) ||
                names_cluster(properties.described_cluster_names, cluster, set, display)) {
                const bool inserted = cluster_keys.emplace(cluster, key).second;
                CORVANE_CHECK(inserted);
                matched = true;
                break;
            }
        }
        // With two or more clusters an unmatched counter cannot be attributed and is ignored.
        if (!matched && clusters.size() < 2) {
            CORVANE_CHECK(!single_cluster_cpu_freq.has_value());
            single_cluster_cpu_freq = key;
        }
    }

    cpufreq_counter_series_mapper_t mapper;
    for (std::uint32_t cpu = 0; cpu < properties.core_count; ++cpu) {
        std::optional<std::uint32_t> key;
        if (const auto cluster = properties.cpu_clusters.find(cpu); cluster != properties.cpu_clusters.end()) {
            if (const auto it = cluster_keys.find(cluster->second); it != cluster_keys.end()) {
                key = it->second;
            }
        }
        // Say cluster 0 has key 5, cluster 1 has none and the Linux power counter is 9: CPUs of
        // cluster 0 get 5 and those of cluster 1 get 9.
        if (!key) {
            key = single_cluster_cpu_freq ? single_cluster_cpu_freq : linux_power_cpu_freq;
        }
        if (key) {
            mapper.cpu_keys_[cpu] = *key;
        }
        // Overwritten on each pass, so the key of the highest-numbered CPU remains, or none if
        // core_count is zero.
        mapper.default_key_ = key;
    }
    return mapper;
}

std::optional<std::uint32_t> cpufreq_counter_series_mapper_t::key_of(std::uint32_t cpu,
                                                                     std::optional<std::uint32_t> bound_key) const
{
    if (const auto it = cpu_keys_.find(cpu); it != cpu_keys_.end()) {
        return it->second;
    }
    // Applies to CPUs that got no entry in build, including those at or above core_count.
    if (!default_key_) {
        return bound_key;
    }
    return default_key_;
}

}
