/*
 * Derives the counter parts of the capture's XML descriptions from one gpu_counters_t. The same
 * counter names go into the configured counters and into the event categories, which is how the
 * two documents refer to each other. Hardware counters take their keys from the caller, while the
 * job slots get consecutive keys from a single optional first key.
 */
#include "test_support/capture/gpu_counter_descriptions.hpp"

#include "test_support/capture/capture_xml_builders.hpp"

#include <array>

namespace corvane::test {

namespace {

struct job_slot_t {
    const char* counter;
    const char* title;
    std::uint32_t colour;
};

// Order matters: an entry's index is added to the first job slot key.
constexpr std::array<job_slot_t, 3> job_slots = {{
    {"QELT_Vosk-Paskel_fragment", "Fragment", 0x00c000},
    {"QELT_Vosk-Paskel_vertex", "Vertex", 0x0060ff},
    {"QELT_Vosk-Paskel_opencl", "OpenCL", 0xff8000},
}};

std::string hardware_counter_name(std::string_view event)
{
    return std::string(gpu_counter_set) + "_" + std::string(event);
}

}

std::string gpu_driver_counter_name(std::string_view event)
{
    constexpr std::string_view prefix = "QELT_Vosk-";
    // Cuts by length without comparing the text, so the full name has to begin with this prefix
    // for the result to be the driver's form of it.
    return hardware_counter_name(event).substr(prefix.size());
}

std::vector<counter_xml_t> configured_gpu_counters(const gpu_counters_t& counters)
{
    std::vector<counter_xml_t> result;
    for (const auto& [key, event] : counters.hardware) {
        counter_xml_t c;
        c.key = key;
        c.counter = hardware_counter_name(event);
        result.push_back(c);
    }
    // Tests for presence, not for a non-zero key. With a first key of 20, fragment gets 20, vertex
    // 21 and OpenCL 22, so the caller must keep all three apart from the hardware keys.
    if (counters.job_slots_first_key) {
        for (std::uint32_t i = 0; i < job_slots.size(); ++i) {
            counter_xml_t c;
            c.key = *counters.job_slots_first_key + i;
            c.counter = job_slots[i].counter;
            result.push_back(c);
        }
    }
    return result;
}

// A category appears only when it has counters, so an empty configuration yields an empty list. No
// keys are set here; events are identified by counter name.
std::vector<event_category_xml_t> gpu_event_categories(const gpu_counters_t& counters)
{
    std::vector<event_category_xml_t> categories;
    if (!counters.hardware.empty()) {
        event_category_xml_t hardware{"Vosk-M52", false, {}};
        for (const auto& [key, event] : counters.hardware) {
            counter_xml_t c;
            c.counter = hardware_counter_name(event);
            c.title = "Vosk-M52";
            c.name = event;
            c.counter_class = "delta";
            hardware.events.push_back(c);
        }
        categories.push_back(std::move(hardware));
    }
    if (counters.job_slots_first_key) {
        event_category_xml_t slots{"Vosk-Paskel", false, {}};
        for (const auto& slot : job_slots) {
            counter_xml_t c;
            c.counter = slot.counter;
            c.title = "GPU job slots";
            c.name = slot.title;
            c.counter_class = "activity";
            // Activity 0 is an idle slot, 1 a busy one.
            c.activities = {{"Idle", 0x404040}, {slot.title, slot.colour}};
            slots.events.push_back(c);
        }
        categories.push_back(std::move(slots));
    }
    return categories;
}

void write_gpu_descriptions(const capture_writer_t& capture, const gpu_counters_t& counters, const std::string& target_name)
{
    captured_xml_t captured;
    captured.target_name = target_name;
    // Has to agree with the two CPUs listed in the counter sets below.
    captured.cores = 2;
    // Configured counters and events come from the same argument, so each configured counter has
    // an event describing it.
    captured.body = configured_counters_xml(configured_gpu_counters(counters));
    counters_xml_t counter_sets;
    counter_sets.counters = {std::string(gpu_counter_set)};
    counter_sets.cpus = {{0, 0}, {1, 0}};
    events_xml_t events;
    events.body = event_categories_xml(gpu_event_categories(counters));
    capture.write_descriptions(captured, {}, counter_sets, events);
}

}
