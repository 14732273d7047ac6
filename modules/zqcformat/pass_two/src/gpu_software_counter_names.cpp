/*
 * Translates GPU driver tracepoints into counter and activity events. The constructor looks up the
 * counters of the capture by name and remembers their keys; a counter that is absent stays unbound
 * and produces no events. Each record is then dispatched on its tracepoint name, its fields are
 * read through the format, and the result is pushed to the output. Power bitmaps kept in the
 * object and the page totals kept by the caller carry over between records, so records have to
 * arrive in time order.
 */
#include "zqcformat/pass_two/gpu_software_counter_names.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/ftrace/tracepoint_value.hpp"
#include "zqcformat/capture/detail/counter_entries.hpp"

#include <map>
#include <string>

namespace corvane::zqcformat::pass_two {
namespace {

constexpr std::string_view architecture_prefixes[] = {"QELT_Vosk-Paskel_", "QELT_Vosk-Ormund_", "QELT_Vosk-Tessary_"};

using task_t = task_id_t;
using record_t = std::span<const std::byte>;

std::optional<std::uint64_t> u64_of(const ds::ftrace::tracepoint_format_t& format, std::string_view name, record_t record)
{
    const auto* field = format.find_field(name);
    return field == nullptr ? std::nullopt : ds::ftrace::read_tracepoint_u64(*field, record);
}

// For fields a record cannot do without: an absent or unreadable field is a failure, while u64_of
// leaves that decision to its caller.
std::uint64_t required_u64(const ds::ftrace::tracepoint_format_t& format, std::string_view name, record_t record,
                           const char* missing)
{
    const auto value = u64_of(format, name, record);
    if (!value) {
        CORVANE_FAIL(missing);
    }
    return *value;
}

void push_value(pass_two_enqueuer_t& output, state::delta_timestamp_t t, device_no_t core, std::uint32_t key,
                std::uint64_t value)
{
    output.push(t, counter_event_t<task_t>{core, std::nullopt, capture_counter_key_t{key}, value});
}

}

gpu_software_counter_names_t::gpu_software_counter_names_t(const capture::detail::counter_entries_t& counters)
{
    std::map<std::string, std::uint32_t, std::less<>> keys;
    for (const auto& [key, entry] : counters) {
        const std::string_view name = entry.record.common.counter_name;
        for (const std::string_view prefix : architecture_prefixes) {
            if (name.starts_with(prefix)) {
                // Dropping the prefix lets the binding below use one name for every architecture.
                // If two counters end in the same name, the one visited later wins.
                keys[std::string(name.substr(prefix.size()))] = key;
                break;
            }
        }
    }
    const auto bind = [&](std::string_view name) -> key_t {
        const auto it = keys.find(name);
        return it == keys.end() ? std::nullopt : key_t(it->second);
    };
    for (std::size_t i = 0; i < shader_cores.size(); ++i) {
        shader_cores[i] = bind("PM_SHADER_" + std::to_string(i));
    }
    tiler = bind("PM_TILER_0");
    // The index is the bit number in the power bitmap, so the second L2 counter follows bit 4: a
    // value of 0x10 marks PM_L2_1 as on and PM_L2_0 as off.
    l2[0] = bind("PM_L2_0");
    l2[4] = bind("PM_L2_1");
    for (std::size_t i = 0; i < address_spaces.size(); ++i) {
        address_spaces[i] = bind("MMU_AS_" + std::to_string(i));
        page_faults[i] = bind("MMU_PAGE_FAULT_" + std::to_string(i));
    }
    total_alloc_pages = bind("TOTAL_ALLOC_PAGES");
    // The order matters, since the slot number taken from an event indexes this array: 0 is
    // fragment, 1 vertex and 2 opencl.
    job_slots = {bind("fragment"), bind("vertex"), bind("opencl")};
}

void gpu_software_counter_names_t::process(std::string_view name, state::delta_timestamp_t t, std::uint32_t cpu,
                                           const ds::ftrace::tracepoint_format_t& format, record_t record,
                                           pass_two_enqueuer_t& output,
                                           std::unordered_map<std::uint32_t, std::uint64_t>& totals)
{
    const auto gpu = [&] { return static_cast<device_no_t>(u64_of(format, "gpu_id", record).value_or(0)); };
    if (name == "vosk_job_slots_event") {
        // Leaving before the fields are read means a format without them causes no failure when no
        // job slot counter is wanted.
        if (!job_slots[0] && !job_slots[1] && !job_slots[2]) {
            return;
        }
        const std::uint64_t event_id = required_u64(format, "event_id", record, "event_id_field");
        const std::uint64_t tgid = required_u64(format, "tgid", record, "tgid_field");
        const std::uint64_t pid = required_u64(format, "pid", record, "pid_field");
        const device_no_t core = gpu();
        // Bits 16 to 23 hold the slot and bits 24 to 27 the type. For 0x01010000 the slot is 1,
        // the vertex counter, and the type is 1, so the event carries 1; types other than 1 and 4
        // carry 0.
        const std::uint64_t slot = (event_id >> 16) & 0xff;
        if (slot >= job_slots.size() || !job_slots[slot]) {
            return;
        }
        const std::uint64_t type = (event_id >> 24) & 0xf;
        const task_t task{0, false, static_cast<std::uint32_t>(pid != 0 ? pid : tgid)};
        output.push(t, activity_switch_event_t<task_t>{core, task, capture_counter_key_t{*job_slots[slot]},
                                                       (type == 1 || type == 4) ? 1u : 0u, 0});
    }
    else if (name == "vosk_mmu_as_in_use" || name == "vosk_mmu_as_released") {
        const std::uint64_t as = required_u64(format, "event_id", record, "event_id_field");
        if (as < address_spaces.size() && address_spaces[as]) {
            push_value(output, t, gpu(), *address_spaces[as], name == "vosk_mmu_as_in_use" ? 100 : 0);
        }
    }
    else if (name == "vosk_page_fault_insert_pages") {
        const std::uint64_t as = required_u64(format, "event_id", record, "event_id_field");
        if (as < page_faults.size() && page_faults[as]) {
            const auto* field = format.find_field("value");
            const auto value = field == nullptr ? std::nullopt : ds::ftrace::read_tracepoint_i64(*field, record);
            if (!value) {
                CORVANE_FAIL("value_field");
            }
            // The field is read as signed and converted to unsigned, so a negative value keeps its
            // bit pattern: -1 becomes the largest 64-bit number.
            push_value(output, t, gpu(), *page_faults[as], static_cast<std::uint64_t>(*value));
        }
    }
    else if (name == "vosk_pm_status") {
        const std::uint64_t event_id = required_u64(format, "event_id", record, "event_id_field");
        std::span<const key_t> entries;
        std::size_t kind = 0;
        switch (event_id) {
            case 0x100: entries = shader_cores; kind = 0; break;
            case 0x110: entries = std::span<const key_t>(&tiler, 1); kind = 1; break;
            case 0x120: entries = l2; kind = 2; break;
            default: return;
        }
        const std::uint64_t value = required_u64(format, "value", record, "value_field");
        // Only bits that differ from the previous bitmap of the same kind give events. Going from
        // 0101 to 0110 changes bits 0 and 1: bit 0 reports 0, bit 1 reports 100, and bit 2 stays
        // silent.
        const std::uint64_t changed = value ^ power_bitmaps[kind];
        power_bitmaps[kind] = value;
        for (std::size_t bit = 0; bit < entries.size(); ++bit) {
            if (entries[bit] && ((changed >> bit) & 1) != 0) {
                push_value(output, t, cpu, *entries[bit], ((value >> bit) & 1) != 0 ? 100 : 0);
            }
        }
    }
    else if (name == "vosk_total_alloc_pages_change") {
        if (!total_alloc_pages) {
            return;
        }
        const std::uint64_t total = required_u64(format, "event_id", record, "event_id_field");
        std::uint64_t& previous = totals[*total_alloc_pages];
        // The total from before the change is reported at the time of the change, so a value
        // describes the stretch that ends there. With totals 10 and then 25 on an empty map, the
        // events carry 0 and then 10.
        push_value(output, t, gpu(), *total_alloc_pages, previous);
        previous = total;
    }
}

}
