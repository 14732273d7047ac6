/*
 * Decides which images and jitdumps an analysis uses. The selections in session.xml are read and
 * checked first, then the files found in the capture folders are added if the options ask for all
 * of them. Other settings in session.xml are checked but not returned. A malformed file ends the
 * read with an exception, so no partial selection gets out.
 */
#include "zqcformat/session_xml_reader.hpp"

#include "core/ascii_iequals.hpp"
#include "core/codec_error.hpp"
#include "core/file_reading_error.hpp"
#include "core/filesystem/list_regular_files.hpp"
#include "core/xml/attribute_text.hpp"
#include "core/xml/read_bool_attribute.hpp"

#include <boost/filesystem/operations.hpp>
#include <tinyxml2.h>

#include <bitset>
#include <initializer_list>
#include <string>
#include <string_view>

namespace corvane::xml {
namespace {

/// The selections of session.xml before the command line's choices are added.
struct session_selection_t {
    std::set<std::string> images;
    std::set<std::string> jitdumps;
};

[[noreturn]] void fail(const std::string& context)
{
    throw codec_exception_t(codec_error_t::invalid_session_xml, context);
}

/// Absent and empty settings are always accepted; otherwise the text must be one of the words.
void check_word(const tinyxml2::XMLElement& element, const char* name, std::initializer_list<std::string_view> words,
                const char* message)
{
    // The comparison ignores case, so "High" passes for "high". An unknown word raises the
    // caller's message.
    const auto text = attribute_text(element, name);
    if (text.empty()) {
        return;
    }
    for (const auto word : words) {
        if (ascii_iequals(text, word)) {
            return;
        }
    }
    fail(message);
}

bool names_regular_file(const boost::filesystem::path& path)
{
    // A path that cannot even be examined names nothing usable.
    boost::system::error_code ec;
    return boost::filesystem::is_regular_file(path, ec);
}

bool names_non_empty_file(const boost::filesystem::path& path)
{
    // The error code must be looked at after the size: on failure file_size returns the largest
    // possible value, which would pass as greater than 0.
    boost::system::error_code ec;
    return names_regular_file(path) && boost::filesystem::file_size(path, ec) > 0 && !ec;
}

// Accepts version 1 with channel ids from 0 to 39, each used at most once. An element without
// channels passes.
void check_energy_capture(const tinyxml2::XMLElement& energy)
{
    // A missing or unreadable attribute leaves the 0 in place, which the check below refuses.
    unsigned version = 0;
    energy.QueryUnsignedAttribute("version", &version);
    if (version != 1) {
        fail("the energy_capture version is invalid");
    }
    constexpr unsigned channel_count = 40;
    std::bitset<channel_count> seen;
    for (const auto* channel = energy.FirstChildElement("channel"); channel != nullptr;
         channel = channel->NextSiblingElement("channel")) {
        // Starts just outside the valid range, so a channel without a readable id is refused like
        // one with id 40.
        unsigned id = channel_count;
        channel->QueryUnsignedAttribute("id", &id);
        if (id >= channel_count) {
            fail("the energy_capture channel id is invalid");
        }
        // The range check has to come first, because test throws its own exception for a position
        // outside the bitset.
        if (seen.test(id)) {
            fail("the energy_capture channel id duplicated");
        }
        seen.set(id);
    }
    check_word(energy, "type", {"none", "vantometer", "nidaq"}, "invalid energy_capture type");
}

// Parses and checks the whole file before returning. The paths gathered on the way are lost if a
// later setting turns out to be invalid.
session_selection_t read_session_file(const boost::filesystem::path& file)
{
    tinyxml2::XMLDocument document;
    const auto error = document.LoadFile(file.string().c_str());
    if (error != tinyxml2::XML_SUCCESS) {
        fail("session.xml could not be parsed. XMLError=" + std::to_string(static_cast<int>(error)));
    }
    const auto* session = document.FirstChildElement("session");
    if (session == nullptr) {
        fail("the specified path is invalid");
    }
    // As with the energy version, 0 stands for a missing or unreadable attribute and is refused.
    unsigned version = 0;
    session->QueryUnsignedAttribute("version", &version);
    if (version != 1 && version != 2) {
        fail("the version is invalid");
    }
    // Version 2 replaced the boolean high_resolution by resolution_mode; mixing them is malformed.
    if (version == 2 && session->Attribute("high_resolution") != nullptr) {
        fail("invalid high_resolution attribute");
    }
    if (version == 1 && session->Attribute("resolution_mode") != nullptr) {
        fail("invalid resolution_mode attribute");
    }

    session_selection_t selection;
    for (const auto* image = session->FirstChildElement("image"); image != nullptr;
         image = image->NextSiblingElement("image")) {
        const auto path = attribute_text(*image, "path");
        // An image without the attribute counts as enabled. Empty paths are skipped, and the set
        // merges repeated ones.
        if (read_bool_attribute(*image, "enabled", true) && !path.empty()) {
            selection.images.emplace(path);
        }
    }
    for (const auto* jitdump = session->FirstChildElement("jitdump"); jitdump != nullptr;
         jitdump = jitdump->NextSiblingElement("jitdump")) {
        const auto path = attribute_text(*jitdump, "path");
        // Jitdumps follow the same rule as images, but their switch is called "use" instead of
        // "enabled".
        if (read_bool_attribute(*jitdump, "use", true) && !path.empty()) {
            selection.jitdumps.emplace(path);
        }
    }

    if (const auto* energy = session->FirstChildElement("energy_capture")) {
        check_energy_capture(*energy);
    }
    check_word(*session, "buffer_mode", {"streaming", "small", "normal", "large"}, "invalid buffer_mode");
    // Version 1 needs no check here, since the attribute's mere presence was refused above.
    if (version == 2) {
        check_word(*session, "resolution_mode", {"normal", "high", "ultrahigh", "summary"}, "invalid resolution_mode");
    }
    check_word(*session, "sample_rate", {"normal", "none", "low", "high"}, "invalid sample_rate");
    return selection;
}

}

zqcformat::analysis_session_parameters_t read_session_xml(const analysis::capture_directory_t& directory,
                                                          const analysis::analysis_options_t& options)
{
    const auto file = directory.root / "session.xml";
    // A capture without session.xml is valid and selects nothing; the options can still add files
    // below.
    const auto selection = names_regular_file(file)
        ? naming_file_on_error(file, [&] { return read_session_file(file); })
        : session_selection_t {};

    zqcformat::analysis_session_parameters_t result;
    result.images = selection.images;
    if (options.all_images) {
        for (const auto& [name, path] : filesystem::list_regular_files_or_warn(directory.images)) {
            // Images are added by file name, not by path, and land in the same set as the paths
            // written in session.xml.
            result.images.insert(name);
        }
    }

    // A selected jitdump may name a file as seen from here or from inside the capture; both count.
    // An empty one holds nothing, as an empty file found in the jitdumps folder: it is skipped.
    for (const auto& selected : selection.jitdumps) {
        // A relative path is tried against the current directory first and against the capture
        // root second. If both exist as different files, both are selected.
        const boost::filesystem::path as_given(selected);
        if (names_non_empty_file(as_given)) {
            // The canonical form gives one file one spelling, so a jitdump reached by both routes,
            // or found again in the jitdumps folder, stays a single entry.
            result.jitdumps.insert(boost::filesystem::canonical(as_given).string());
        }
        const auto in_capture = directory.root / as_given;
        if (names_non_empty_file(in_capture)) {
            result.jitdumps.insert(boost::filesystem::canonical(in_capture).string());
        }
    }
    if (options.all_jitdumps) {
        for (const auto& [name, path] : filesystem::list_regular_files_or_warn(directory.jitdumps)) {
            result.jitdumps.insert(boost::filesystem::canonical(path).string());
        }
    }
    return result;
}

}
