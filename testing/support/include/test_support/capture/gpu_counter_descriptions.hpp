#pragma once

#include "test_support/capture/counter_description_builders.hpp"
#include "test_support/capture_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::test {

/// The counter set of the GPU captures' GPU, as counters.xml names it; its hardware counters are
/// this name, "_" and the event's name.
inline constexpr std::string_view gpu_counter_set = "QELT_Vosk-M52";

/// The GPU counters a capture was configured with: hardware counters by key and event name
/// ("GPU_ACTIVE" configures "QELT_Vosk-M52_GPU_ACTIVE"), and the three job-slot activity counters
/// "QELT_Vosk-Paskel_fragment", "_vertex" and "_opencl" with the keys first, first + 1 and
/// first + 2 when a first key is given.
struct gpu_counters_t {
    std::vector<std::pair<std::uint32_t, std::string>> hardware;
    std::optional<std::uint32_t> job_slots_first_key;
};

/// The name under which the GPU driver announces a hardware counter: what follows "QELT_Vosk-"
/// in the configured name ("M52_GPU_ACTIVE").
std::string gpu_driver_counter_name(std::string_view event);

/// The configured counters of captured.xml, with their keys, hardware counters first.
std::vector<counter_xml_t> configured_gpu_counters(const gpu_counters_t& counters);

/// events.xml's description of those counters: the hardware counters as delta counters of a
/// category "Vosk-M52", the job slots as activity counters of a category "Vosk-Paskel" whose
/// activities are "Idle" and the slot's kind of job (busy).
std::vector<event_category_xml_t> gpu_event_categories(const gpu_counters_t& counters);

/// The four descriptions of a capture of a two-core target with a GPU and these configured
/// counters: captured.xml configures them, events.xml describes them, counters.xml names the
/// GPU's counter set.
void write_gpu_descriptions(const capture_writer_t& capture, const gpu_counters_t& counters, const std::string& target_name);

}
