/*
 * Reads state.xml into the state metadata of a database, or tells why it cannot. The result has
 * three forms: a state, a fault, or neither when the file is absent. The plain read is the same
 * inspection with the fault dropped, so its callers cannot tell an absent file from a bad one.
 */
#include "analysis/db/read/state_metadata_reader.hpp"

#include "analysis/db/read/load_metadata_document.hpp"
#include "analysis/db/read/unreadable_metadata_file.hpp"
#include "core/xml/read_bool_attribute.hpp"

#include <tinyxml2.h>

namespace corvane::analysis::db::read {

std::optional<state_metadata_t> read_state_metadata(const boost::filesystem::path& db_folder)
{
    return inspect_state_metadata(db_folder).state;
}

state_reading_t inspect_state_metadata(const boost::filesystem::path& db_folder)
{
    state_reading_t reading;
    tinyxml2::XMLDocument document;
    try {
        if (!load_metadata_document(document, db_folder, "state.xml")) {
            return reading;
        }
    }
    catch (const unreadable_metadata_file_t& e) {
        reading.fault = e.fault();
        return reading;
    }
    const auto* state = document.FirstChildElement("state");
    if (state == nullptr) {
        reading.fault = "holds no state element";
        return reading;
    }
    // A version that is absent or does not parse is compared, and reported, as 0.
    std::uint64_t version = 0;
    state->QueryUnsigned64Attribute("version", &version);
    if (version != state_metadata_version) {
        reading.fault = "is of version " + std::to_string(version) + ", not " + std::to_string(state_metadata_version);
        return reading;
    }

    // The state is made only once every check has passed, so it never comes together with a fault.
    // From here on, a number that is absent or does not parse leaves its field as it was
    // constructed.
    state_metadata_t& result = reading.state.emplace();
    const char* name = state->Attribute("name");
    const char* edition = state->Attribute("edition");
    result.name = name != nullptr ? name : "";
    result.edition = edition != nullptr ? edition : "";
    state->QueryInt64Attribute("created", &result.created);
    state->QueryUnsigned64Attribute("stop_time", &result.stop_time);
    result.application_mode = xml::read_bool_attribute(*state, "application_mode", false);
    return reading;
}

}
