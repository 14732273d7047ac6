#pragma once

#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/capture/detail/spe_target_description_mapping.hpp"

#include <cstdint>
#include <unordered_map>

namespace corvane::zqcformat::capture::detail {

/// Which perf attribute key each CPU of one machine delivered AUX data under, so that the
/// capture's SPE descriptions can say where they were active.
class single_vm_spe_target_description_mapper_t {
public:
    /// The properties outlive the mapper.
    explicit single_vm_spe_target_description_mapper_t(const capture_xml_properties_t& properties) noexcept
        : capture_xml_properties(properties)
    {
    }

    /// An AUX record of the CPU under the key: true when its data is SPE data to decode. A key
    /// without SPE description is not remembered; a CPU seen under one key that comes with another
    /// is an assertion failure.
    bool record(std::uint32_t cpu, std::uint32_t key);

    /// Adds (machine, CPU) for every CPU seen to its description's entry of the table.
    void build(std::uint64_t vm, spe_target_description_mapping_t& table) const;

private:
    const capture_xml_properties_t& capture_xml_properties;
    std::unordered_map<std::uint32_t, std::uint32_t> keys_by_cpu_;
};

/// The mapper of the host machine, the only one pass two decodes.
class vm_spe_target_description_mapper_t {
public:
    explicit vm_spe_target_description_mapper_t(const capture_xml_properties_t& properties) noexcept
        : properties_(properties), host_(properties)
    {
    }

    bool record(std::uint32_t cpu, std::uint32_t key) { return host_.record(cpu, key); }

    /// One entry per SPE description of the capture, in ascending key order, each listing the
    /// (machine, CPU) pairs that used it in ascending order; an unused description lists none.
    [[nodiscard]] spe_target_description_mapping_t build() const;

private:
    const capture_xml_properties_t& properties_;
    single_vm_spe_target_description_mapper_t host_;
};

}
