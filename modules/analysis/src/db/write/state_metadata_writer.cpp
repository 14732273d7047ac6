/*
 * Builds a one-element XML document in memory and has save_metadata_document store it as state.xml
 * in the database folder. The duration is checked before the document exists, so a negative one
 * throws and nothing is saved.
 */
#include "analysis/db/write/state_metadata_writer.hpp"

#include "analysis/db/state_metadata.hpp"
#include "analysis/db/write/save_metadata_document.hpp"
#include "core/assertion_failure.hpp"

#include <tinyxml2.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace corvane::analysis::db::write {

void write_state_metadata(const boost::filesystem::path& db_folder, std::string_view target_name,
                          std::int64_t vm_duration, bool application_mode)
{
    if (vm_duration < 0) {
        throw assertion_failure_t("vm_duration >= delta_timestamp_t::zero", CORVANE_HERE);
    }
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());

    char version[16];
    char created[24];
    // 24 characters hold the longest signed 64-bit decimal, 20 with its sign, and the terminator.
    char stop_time[24];
    std::snprintf(version, sizeof version, "%u", static_cast<unsigned>(state_metadata_version));
    // The clock is taken in nanoseconds but stored in microseconds, cut off and not rounded:
    // 1234567 is written as 1234.
    std::snprintf(created, sizeof created, "%lld", static_cast<long long>(now.count() / 1000));
    std::snprintf(stop_time, sizeof stop_time, "%lld", static_cast<long long>(vm_duration));

    tinyxml2::XMLDocument document;
    auto* state = document.NewElement("state");
    document.InsertEndChild(state);
    state->SetAttribute("version", version);
    state->SetAttribute("name", std::string(target_name).c_str());
    state->SetAttribute("edition", "trelvis");
    state->SetAttribute("created", created);
    state->SetAttribute("stop_time", stop_time);
    // Outside application mode the attribute is left out, not written as "false".
    if (application_mode) {
        state->SetAttribute("application_mode", "true");
    }
    save_metadata_document(document, db_folder, "state.xml");
}

}
