#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace corvane::zqcformat::capture::detail {

class capture_xml_properties_t;

/// Which capture counter receives the frequency of each CPU: the "_freq" counter of its
/// cluster's counter set, the one frequency counter of a capture with at most one cluster, or
/// "Linux_power_cpu_freq". Built once per capture; read-only afterwards.
class cpufreq_counter_series_mapper_t {
public:
    /// Two "Linux_power_cpu_freq" counters, two counters for one cluster or two single-cluster
    /// counters are assertion failures.
    static cpufreq_counter_series_mapper_t build(const capture_xml_properties_t& properties);

    /// The key of the CPU; else, when no default was set, the counter bound to the
    /// "cpu_frequency" tracepoint (bound_key); else the default (the key of the highest CPU).
    [[nodiscard]] std::optional<std::uint32_t> key_of(std::uint32_t cpu, std::optional<std::uint32_t> bound_key) const;

    [[nodiscard]] const std::unordered_map<std::uint32_t, std::uint32_t>& cpu_keys() const noexcept { return cpu_keys_; }
    [[nodiscard]] std::optional<std::uint32_t> default_key() const noexcept { return default_key_; }

private:
    std::unordered_map<std::uint32_t, std::uint32_t> cpu_keys_;
    std::optional<std::uint32_t> default_key_;
};

}
