#pragma once

#include "core/base_counter.hpp"
#include "core/counter_enumerations.hpp"
#include "core/counter_record.hpp"

#include <cstdint>
#include <set>
#include <string_view>

namespace corvane::zqcformat::xml {

/// The device a counter or counter-set name belongs to: a GPU, video or display device when
/// the name carries the GPU brand, otherwise the CPUs (per-core) or the system (system-wide).
/// Any other mode is an assertion failure.
device_type_t calculate_device_type(std::string_view name, counter_mode_t mode);

/// The device of a GPU-brand name (no maker prefix): its part before the first "_".
device_type_t classify_gpu_device_name(std::string_view name);

/// "Vosk-" followed by one of the four architecture codenames.
bool is_gpu_architecture_name(std::string_view name);

/// GPU families, by architecture name or by the series marker of the model name.
bool is_kelvic_family(const device_type_t& device);
bool is_paskel_family(const device_type_t& device);
bool is_ormund_or_tessary_family(const device_type_t& device);

/// Orders devices by basic type, then by name.
struct device_type_less_t {
    bool operator()(const device_type_t& a, const device_type_t& b) const noexcept;
};

/// Gives each counter of one capture its device, instance count and mode. Counters named
/// after a GPU architecture go to the concrete GPU model of that family that the capture's
/// counter sets reveal.
class device_type_calculator_t {
public:
    /// Remembers the name's device when it is a concrete GPU model.
    void add_counter_set(std::string_view name, counter_mode_t mode);

    /// Sets the record's device type, core count and mode from its name, the target's CPU
    /// core count and its GPU core count; returns the new mode.
    counter_mode_t assign_device_type(counter_record_t& record, std::uint32_t cpu_cores, std::uint32_t gpu_cores) const;

    const std::set<device_type_t, device_type_less_t>& gpu_devices() const noexcept { return gpu_devices_; }

private:
    std::set<device_type_t, device_type_less_t> gpu_devices_;
};

}
