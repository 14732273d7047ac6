#include "analysis/db/write/device_metadata_writer.hpp"

#include "core/assertion_failure.hpp"

#include <tinyxml2.h>

#include <cstdio>

namespace corvane::analysis::db::write {
namespace {

void set_unsigned(tinyxml2::XMLElement& element, const char* name, unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    element.SetAttribute(name, text);
}

void write_cpu(tinyxml2::XMLElement& cluster, std::uint64_t vm, std::uint32_t cpu_no, const device_cpu_entry_t& cpu)
{
    auto* element = cluster.InsertNewChildElement("cpu");
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(vm));
    element->SetAttribute("vm", text);
    set_unsigned(*element, "no", cpu_no);
    if (cpu.cpuid != 0) {
        std::snprintf(text, sizeof text, "0x%05x", static_cast<unsigned>(cpu.cpuid));
        element->SetAttribute("cpuid", text);
    }
    if (!cpu.name.empty()) {
        element->SetAttribute("name", cpu.name.c_str());
    }
    if (cpu.topology) {
        auto* topology = element->InsertNewChildElement("topology");
        set_unsigned(*topology, "id", cpu.topology->id);
        set_unsigned(*topology, "cluster", cpu.topology->cluster);
        set_unsigned(*topology, "core", cpu.topology->core);
        set_unsigned(*topology, "thread", cpu.topology->thread);
    }
}

}

void write_device_metadata(tinyxml2::XMLElement& devices, const std::map<cluster_no_t, std::string>& cluster_names,
                           const device_machines_t& machines)
{
    for (const auto& [vm, cpus] : machines) {
        for (const auto& [cpu_no, cpu] : cpus) {
            const cluster_no_t cluster_no = cpu.cluster;
            CORVANE_CHECK((cluster_names.empty() && (cluster_no == cluster_no_t(0)))
                          || (cluster_names.count(cluster_no) > 0));
        }
    }

    auto* clusters = devices.InsertNewChildElement("clusters");
    for (const auto& [cluster_no, name] : cluster_names) {
        auto* cluster = clusters->InsertNewChildElement("cluster");
        set_unsigned(*cluster, "id", cluster_no);
        if (!name.empty()) {
            cluster->SetAttribute("name", name.c_str());
        }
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
