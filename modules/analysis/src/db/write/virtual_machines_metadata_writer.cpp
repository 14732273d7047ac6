/*
 * Writes virtual-machines.xml with a single vm element that gives the machine's time range.
 * write_virtual_machines_metadata turns the relative timesync values into a start and an end, and
 * write_vm_element checks them and formats them as attributes. Saving comes last, so a negative
 * delta throws before the file is written.
 */
#include "analysis/db/write/virtual_machines_metadata_writer.hpp"

#include "analysis/db/write/save_metadata_document.hpp"
#include "core/assertion_failure.hpp"

#include <tinyxml2.h>

#include <cstdio>

namespace corvane::analysis::db::write {
namespace {

// The largest 64-bit value has 20 digits, which fits the buffer with its terminator.
void set_unsigned(tinyxml2::XMLElement& element, const char* name, std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    element.SetAttribute(name, text);
}

}

// The child is inserted before the values are checked, so a throw leaves a partly filled vm
// element under root. monotonic_start is ignored unless has_monotonic_start is set.
void write_vm_element(tinyxml2::XMLElement& root,
                      std::int64_t earliest_monotonic_delta,
                      std::uint64_t start,
                      std::uint64_t end,
                      std::uint64_t monotonic_start,
                      bool has_monotonic_start,
                      bool appmode)
{
    auto* const vm = root.InsertNewChildElement("vm");
    // The file only ever describes the primary machine.
    set_unsigned(*vm, "uid", 0);
    if (appmode) {
        vm->SetAttribute("appmode", "yes");
    }
    if (earliest_monotonic_delta < 0) {
        throw assertion_failure_t("earliest_monotonic_delta >= delta_timestamp_t::zero", CORVANE_HERE);
    }
    CORVANE_CHECK(start <= end);
    set_unsigned(*vm, "base", 0);
    set_unsigned(*vm, "start", start);
    set_unsigned(*vm, "end", end);
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(earliest_monotonic_delta));
    vm->SetAttribute("earliest_monotonic_delta", text);
    // Leaving the attribute out keeps an unknown start apart from a known start of 0.
    if (has_monotonic_start) {
        set_unsigned(*vm, "monotonic_start", monotonic_start);
    }
}

void write_virtual_machines_metadata(const timesync_info_t& timesync_info, bool appmode,
                                     const boost::filesystem::path& db_folder)
{
    tinyxml2::XMLDocument document;
    auto* const root = document.NewElement("virtual-machines");
    document.InsertEndChild(root);
    // This has to be tested before the casts below, where a duration of -1 would turn into a huge
    // unsigned number.
    if (timesync_info.duration < 0) {
        // No valid time frame: zeros, which state.xml then refuses.
        write_vm_element(*root, 0, 0, 0, 0, true, appmode);
    }
    else {
        if (timesync_info.earliest_monotonic_delta < 0) {
            throw assertion_failure_t("timesync_info.earliest_monotonic_delta >= delta_timestamp_t::zero",
                                      CORVANE_HERE);
        }
        // With an earliest delta of 100, an offset of 20 and a duration of 500, start is 120 and
        // end is 620. The sum for end is unsigned, and one that wrapped would lie below start,
        // which write_vm_element checks.
        const std::uint64_t start =
            static_cast<std::uint64_t>(timesync_info.earliest_monotonic_delta) + timesync_info.start_offset;
        const std::uint64_t end = start + static_cast<std::uint64_t>(timesync_info.duration);
        write_vm_element(*root, timesync_info.earliest_monotonic_delta, start, end,
                         timesync_info.monotonic_start.value_or(0), timesync_info.monotonic_start.has_value(),
                         appmode);
    }
    save_metadata_document(document, db_folder, "virtual-machines.xml");
}

}
