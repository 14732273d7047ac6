#include "analysis/db/read/state_metadata_reader.hpp"

#include "core/xml/read_bool_attribute.hpp"

#include <boost/filesystem/operations.hpp>
#include <tinyxml2.h>

namespace corvane::analysis::db::read {

std::optional<state_metadata_t> read_state_metadata(const boost::filesystem::path& db_folder)
{
    const auto path = db_folder / "state.xml";
    // Only a regular file is loaded: the XML library would try to read a directory whole.
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    tinyxml2::XMLDocument document;
    if (document.LoadFile(path.string().c_str()) != tinyxml2::XML_SUCCESS) {
        return std::nullopt;
    }
    const auto* state = document.FirstChildElement("state");
    if (state == nullptr) {
        return std::nullopt;
    }
    std::uint64_t version = 0;
    state->QueryUnsigned64Attribute("version", &version);
    if (version != state_metadata_version) {
        return std::nullopt;
    }

    state_metadata_t result;
    const char* name = state->Attribute("name");
    const char* edition = state->Attribute("edition");
    result.name = name != nullptr ? name : "";
    result.edition = edition != nullptr ? edition : "";
    state->QueryInt64Attribute("created", &result.created);
    state->QueryUnsigned64Attribute("stop_time", &result.stop_time);
    result.application_mode = xml::read_bool_attribute(*state, "application_mode", false);
    return result;
}

}
