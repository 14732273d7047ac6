/*
 * Records which SPE description each CPU uses and turns this into a table from description to (VM,
 * CPU) pairs. The table points into the capture properties, which must outlive it.
 */
#include "zqcformat/capture/detail/spe_target_description_mapper.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <vector>

namespace corvane::zqcformat::capture::detail {

bool single_vm_spe_target_description_mapper_t::record(std::uint32_t cpu, std::uint32_t key)
{
    if (const auto it_m = keys_by_cpu_.find(cpu); it_m != keys_by_cpu_.end()) {
        // A CPU may be recorded repeatedly, but only with the same key.
        CORVANE_CHECK(it_m->second == key);
        return true;
    }
    // An unknown key is refused and not stored, which is what lets build rely on finding every
    // key.
    if (capture_xml_properties.spe_descriptions.count(key) == 0) {
        return false;
    }
    keys_by_cpu_.emplace(cpu, key);
    return true;
}

void single_vm_spe_target_description_mapper_t::build(std::uint64_t vm, spe_target_description_mapping_t& table) const
{
    for (const auto& [cpu, key] : keys_by_cpu_) {
        const auto it = capture_xml_properties.spe_descriptions.find(key);
        CORVANE_CHECK(it != capture_xml_properties.spe_descriptions.end());
        // Entries are matched by the description's address, so equal descriptions under different
        // keys stay separate.
        auto entry = std::find_if(table.begin(), table.end(),
                                  [&](const auto& e) { return e.description == &it->second; });
        if (entry == table.end()) {
            entry = table.insert(table.end(), {&it->second, {}});
        }
        const std::pair<std::uint64_t, std::uint32_t> pair{vm, cpu};
        if (std::find(entry->cpus.begin(), entry->cpus.end(), pair) == entry->cpus.end()) {
            entry->cpus.push_back(pair);
        }
    }
}

spe_target_description_mapping_t vm_spe_target_description_mapper_t::build() const
{
    std::vector<std::uint32_t> keys;
    for (const auto& [key, description] : properties_.spe_descriptions) {
        keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    spe_target_description_mapping_t table;
    // Seeds the table in key order, so descriptions that no CPU uses still appear, with an empty
    // CPU list.
    for (const std::uint32_t key : keys) {
        table.push_back({&properties_.spe_descriptions.at(key), {}});
    }
    // The host's CPUs are entered as VM 0.
    host_.build(0, table);
    for (auto& entry : table) {
        std::sort(entry.cpus.begin(), entry.cpus.end());
    }
    return table;
}

}
