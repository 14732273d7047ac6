/*
 * Writes clusters and their CPUs as XML elements under a devices element. A first pass checks the
 * cluster of each CPU before anything is added to the document. A second pass walks the clusters
 * and picks out the CPUs of each one across the machines.
 */
#include "analysis/db/write/device_metadata_writer.hpp"

#include "core/assertion_failure.hpp"
#include "db/write/printf_attribute.hpp"

#include <tinyxml2.h>

namespace corvane::analysis::db::write {
namespace {

void write_cpu(tinyxml2::XMLElement& cluster, std::uint64_t vm, std::uint32_t cpu_no, const device_cpu_entry_t& cpu)
{
    auto* element = cluster.InsertNewChildElement("cpu");
    set_printf_attribute(*element, "vm", "%llu", static_cast<unsigned long long>(vm));
    set_printf_attribute(*element, "no", "%u", static_cast<unsigned>(cpu_no));
    // Zero is treated as no cpuid and left out. Other values are padded to at least five hex
    // digits, so 0xd0c is written as 0x00d0c.
    if (cpu.cpuid != 0) {
        set_printf_attribute(*element, "cpuid", "0x%05x", static_cast<unsigned>(cpu.cpuid));
    }
    if (!cpu.name.empty()) {
        element->SetAttribute("name", cpu.name.c_str());
    }
    if (cpu.topology) {
        auto* topology = element->InsertNewChildElement("topology");
        set_printf_attribute(*topology, "id", "%u", static_cast<unsigned>(cpu.topology->id));
        set_printf_attribute(*topology, "cluster", "%u", static_cast<unsigned>(cpu.topology->cluster));
        set_printf_attribute(*topology, "core", "%u", static_cast<unsigned>(cpu.topology->core));
        set_printf_attribute(*topology, "thread", "%u", static_cast<unsigned>(cpu.topology->thread));
    }
}

}

void write_device_metadata(tinyxml2::XMLElement& devices, const std::map<cluster_no_t, std::string>& cluster_names,
                           const device_machines_t& machines)
{
    for (const auto& [vm, cpus] : machines) {
        for (const auto& [cpu_no, cpu] : cpus) {
            const cluster_no_t cluster_no = cpu.cluster;
            // With no clusters named, cluster 0 alone is accepted, and the loop below then adds
            // neither a cluster nor a CPU.
            CORVANE_CHECK((cluster_names.empty() && (cluster_no == cluster_no_t(0)))
                          || (cluster_names.count(cluster_no) > 0));
        }
    }

    auto* clusters = devices.InsertNewChildElement("clusters");
    for (const auto& [cluster_no, name] : cluster_names) {
        auto* cluster = clusters->InsertNewChildElement("cluster");
        set_printf_attribute(*cluster, "id", "%u", static_cast<unsigned>(cluster_no));
        if (!name.empty()) {
            cluster->SetAttribute("name", name.c_str());
        }
        // Each cluster scans the CPUs of all machines again, which groups the output by cluster
        // first, then by machine.
        for (const auto& [vm, cpus] : machines) {
            for (const auto& [cpu_no, cpu] : cpus) {
                if (cpu.cluster == cluster_no) {
                    write_cpu(*cluster, vm, cpu_no, cpu);
                }
            }
        }
    }
}

}
