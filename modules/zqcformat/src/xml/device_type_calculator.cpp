/*
 * Works out from a counter's name and mode which kind of device it belongs to, and sets its core
 * count and mode to match. It runs in two phases: add_counter_set collects the concrete GPU models
 * of a capture, then assign_device_type uses them to turn an architecture name into a model of the
 * same family. The sets therefore have to be added before the first record is assigned. The family
 * tests judge by the name after "Vosk-", with markers taken from the GPU model table.
 */
#include "zqcformat/xml/device_type_calculator.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/gpu_model_table.hpp"

#include <array>
#include <string>

namespace corvane::zqcformat::xml {
namespace {

constexpr std::string_view brand_prefix = "Vosk-";
constexpr std::string_view high_end_brand_prefix = "Vaskoria-";
constexpr std::string_view maker_prefix = "QELT_";

constexpr std::array<std::string_view, 4> architecture_names = {
    "Vosk-Kelvic",
    "Vosk-Paskel",
    "Vosk-Ormund",
    "Vosk-Tessary",
};

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool is_letter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// The model part of a brand name ("Vosk-<model>"), empty for other names.
std::string_view model_of(std::string_view name) noexcept
{
    // A "Vaskoria-" name has no model part here, so it belongs to none of the families below,
    // although it is still classed as a GPU.
    return name.starts_with(brand_prefix) ? name.substr(brand_prefix.size()) : std::string_view();
}

bool is_gpu(const device_type_t& device) noexcept
{
    return device.basic_device_type == basic_device_type_t::gpu;
}

}

// Orders by kind of device first and by name second, so devices of one kind stand together and two
// are equivalent only if both parts agree.
bool device_type_less_t::operator()(const device_type_t& a, const device_type_t& b) const noexcept
{
    if (a.basic_device_type != b.basic_device_type) {
        return a.basic_device_type < b.basic_device_type;
    }
    return a.name < b.name;
}

// Matches by prefix, so the maker prefix must have been removed before the call.
bool is_gpu_architecture_name(std::string_view name)
{
    for (const auto architecture : architecture_names) {
        if (name.starts_with(architecture)) {
            return true;
        }
    }
    return false;
}

bool is_kelvic_family(const device_type_t& device)
{
    if (!is_gpu(device)) {
        return false;
    }
    const auto model = model_of(device.name);
    // The empty check guards the access to the first character, since a bare "Vosk-" leaves no
    // model.
    return device.name.starts_with("Vosk-Kelvic") || (!model.empty() && model[0] == gpu_series_markers().model_digit);
}

bool is_paskel_family(const device_type_t& device)
{
    if (!is_gpu(device)) {
        return false;
    }
    const auto model = model_of(device.name);
    // A digit after the first letter marks this family; a letter in the same place belongs to the
    // Ormund and Tessary family.
    return device.name.starts_with("Vosk-Paskel") ||
           (model.size() >= 2 && model[0] == gpu_series_markers().first_letter && is_digit(model[1]));
}

bool is_ormund_or_tessary_family(const device_type_t& device)
{
    if (!is_gpu(device)) {
        return false;
    }
    const auto markers = gpu_series_markers();
    const auto model = model_of(device.name);
    // Both architectures count as one family, so a model known by either marker can stand in for a
    // counter of the other architecture.
    return device.name.starts_with("Vosk-Ormund") || device.name.starts_with("Vosk-Tessary") ||
           (model.size() >= 2 && model[0] == markers.first_letter && is_letter(model[1])) ||
           (model.size() >= 2 && model[0] == markers.second_letter && is_digit(model[1]));
}

// Expects a name that starts with its brand, without the maker prefix.
device_type_t classify_gpu_device_name(std::string_view name)
{
    // Keeps the part before the first underscore: "Vosk-M52_FRAG_ACTIVE" gives "Vosk-M52". Without
    // an underscore the whole name is the device.
    const std::string_view device = name.substr(0, name.find('_'));
    if (is_gpu_architecture_name(device)) {
        return {basic_device_type_t::gpu, std::string(device)};
    }
    if (device.starts_with("Vosk-V")) {
        return {basic_device_type_t::video, std::string(device)};
    }
    if (device.starts_with("Vosk-D")) {
        return {basic_device_type_t::display, std::string(device)};
    }
    // Whatever is left is a GPU, including the "Vaskoria-" names.
    return {basic_device_type_t::gpu, std::string(device)};
}

// The name decides if it carries a GPU brand, with or without the maker prefix; otherwise the mode
// does. Thus "QELT_Vosk-M52_FRAG_ACTIVE" gives the GPU "Vosk-M52" in either mode, while
// "QELTv8_Faldron_Kite_cnt0" counted per core gives a CPU with an empty name.
device_type_t calculate_device_type(std::string_view name, counter_mode_t mode)
{
    if (name.starts_with(maker_prefix)) {
        const auto rest = name.substr(maker_prefix.size());
        // A maker prefix without a brand behind it says nothing about the device, so such a name
        // falls through to the mode.
        if (rest.starts_with(brand_prefix) || rest.starts_with(high_end_brand_prefix)) {
            return classify_gpu_device_name(rest);
        }
    }
    if (name.starts_with(brand_prefix) || name.starts_with(high_end_brand_prefix)) {
        return classify_gpu_device_name(name);
    }
    switch (mode) {
        case counter_mode_t::per_core:
            return {basic_device_type_t::cpu, {}};
        case counter_mode_t::system_wide:
            return {basic_device_type_t::system_wide, {}};
    }
    CORVANE_FAIL("Unexpected counter_mode_t");
}

void device_type_calculator_t::add_counter_set(std::string_view name, counter_mode_t mode)
{
    auto device = calculate_device_type(name, mode);
    // An architecture name is what assign_device_type wants to replace, so it must not be kept as
    // a replacement.
    if (is_gpu_architecture_name(device.name)) {
        return;
    }
    // Lets through GPUs of the three families; CPU, video, display and system-wide devices fail
    // the GPU test inside each check.
    if (is_ormund_or_tessary_family(device) || is_paskel_family(device) || is_kelvic_family(device)) {
        gpu_devices_.insert(std::move(device));
    }
}

// Overwrites the device type, the core count and the mode of the record and returns the new mode,
// which can differ from the one it came with.
counter_mode_t device_type_calculator_t::assign_device_type(counter_record_t& record, std::uint32_t cpu_cores,
                                                            std::uint32_t gpu_cores) const
{
    auto device = calculate_device_type(record.common.counter_name, record.common.mode);
    if (is_gpu_architecture_name(device.name)) {
        const auto same_family = [&device](const device_type_t& other) {
            return (is_kelvic_family(device) && is_kelvic_family(other)) ||
                   (is_paskel_family(device) && is_paskel_family(other)) ||
                   (is_ormund_or_tessary_family(device) && is_ormund_or_tessary_family(other));
        };
        // The first device of the family in the container's order is taken if the capture has
        // several. If there is none, the architecture name stays.
        for (const auto& seen : gpu_devices_) {
            if (same_family(seen)) {
                device = seen;
                break;
            }
        }
    }

    auto& properties = record.common.basic_properties;
    switch (device.basic_device_type) {
        case basic_device_type_t::cpu:
            // A count of 0 cores becomes 1, so the record ends up with at least one core. The same
            // holds for GPUs below.
            properties.core_count = cpu_cores == 0 ? 1 : cpu_cores;
            record.common.mode = counter_mode_t::per_core;
            break;
        case basic_device_type_t::gpu:
            // Outside the Kelvic family the capture's GPU core count replaces the one in the
            // record. A Kelvic counter keeps its own count: with more than 1 it is per core, with
            // 0 or 1 it becomes system-wide with one core.
            if (!is_kelvic_family(device)) {
                properties.core_count = gpu_cores == 0 ? 1 : gpu_cores;
                record.common.mode = counter_mode_t::per_core;
            }
            else if (properties.core_count > 1) {
                record.common.mode = counter_mode_t::per_core;
            }
            else {
                properties.core_count = 1;
                record.common.mode = counter_mode_t::system_wide;
            }
            break;
        case basic_device_type_t::display:
        case basic_device_type_t::system_wide:
        case basic_device_type_t::video:
            properties.core_count = 1;
            record.common.mode = counter_mode_t::system_wide;
            break;
        default:
            CORVANE_FAIL("invalid basic_device_type_t");
    }
    // The move has to follow the switch, which still reads the device's type and name.
    properties.device_type = std::move(device);
    return record.common.mode;
}

}
