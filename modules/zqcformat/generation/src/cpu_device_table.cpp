/*
 * Builds the CPU device table with machine 0 alone, joining each core's cluster with its topology,
 * name and cpuid. Both sources must have an entry for every core number below core_count, as at()
 * throws otherwise.
 */
#include "zqcformat/generation/cpu_device_table.hpp"

namespace corvane::zqcformat::capture::detail {

cpu_device_table_t build_cpu_device_table(const capture_xml_properties_t& properties,
                                          const corvane::analysis::cluster_information_t& clusters)
{
    cpu_device_table_t table;
    auto& host = table[0];
    for (std::uint32_t cpu = 0; cpu < properties.core_count; ++cpu) {
        const state::cpu_record_t& core = clusters.cores.at(cpu);
        host.emplace(cpu, cpu_device_record_t{properties.cpu_clusters.at(cpu), core.topology, core.name, core.cpuid});
    }
    return table;
}

}
