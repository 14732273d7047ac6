/*
 * Reads counters.xml into one record of counter names, SPE ids, warnings, cluster names and the
 * cluster of each CPU. A missing file gives an empty record, while one that cannot be parsed or
 * has the wrong root raises an error. Elements that lack a needed attribute are skipped without
 * one. Warning text is cut at its bars here and handed on piece by piece to parse_setup_warning.
 */
#include "zqcformat/xml/counters_xml.hpp"

#include "core/codec_error.hpp"
#include "core/file_reading_error.hpp"
#include "core/trim_blanks.hpp"
#include "core/xml/for_each_child.hpp"
#include "core/xml/trimmed_attribute.hpp"

#include <boost/filesystem/operations.hpp>
#include <tinyxml2.h>

namespace corvane::xml {
namespace {

[[noreturn]] void fail(const std::string& message)
{
    throw codec_exception_t(codec_error_t::invalid_counters_xml, message);
}

// Returns -1 for a missing or unreadable attribute, so callers can treat it like a negative number
// and skip the element.
std::int32_t signed_attribute(const tinyxml2::XMLElement& element, const char* name)
{
    int value = -1;
    element.QueryIntAttribute(name, &value);
    return value;
}

void read_warnings(const tinyxml2::XMLElement& element, warning_set_t& warnings)
{
    // GetText returns null for an element without leading text, and a string view must not be
    // built from null.
    const char* const text = element.GetText();
    const std::string_view trimmed = text == nullptr ? std::string_view() : trim_blanks(text);
    if (!trimmed.empty()) {
        add_warnings(trimmed, warnings);
    }
}

}

// Separates warnings at '|', so "a|b" is parsed as "a" and then "b". New entries join those
// already in the set.
void add_warnings(std::string_view text, warning_set_t& warnings)
{
    while (!text.empty()) {
        const auto bar = text.find('|');
        zqcformat::xml::parse_setup_warning(text.substr(0, bar), warnings);
        // Without a further bar, the piece just parsed was the last one.
        if (bar == std::string_view::npos) {
            break;
        }
        // After a trailing bar the text is empty, which ends the loop without parsing an empty
        // piece.
        text.remove_prefix(bar + 1);
    }
}

namespace {

counters_xml_t parse_counters_xml(const boost::filesystem::path& path)
{
    tinyxml2::XMLDocument document;
    if (const auto error = document.LoadFile(path.string().c_str()); error != tinyxml2::XML_SUCCESS) {
        fail("counters.xml could not be parsed. XMLError=" + std::to_string(static_cast<int>(error)));
    }
    const auto* root = document.RootElement();
    // Another well-formed XML document is refused here, before its elements are read.
    if (root == nullptr || std::string_view(root->Name()) != "counters") {
        fail("the specified path is invalid");
    }

    counters_xml_t record;
    for_each_child(*root, "counter", [&](const tinyxml2::XMLElement& element) {
        if (const auto name = trimmed_attribute(element, "name"); !name.empty()) {
            record.counters.emplace(name);
        }
    });
    for_each_child(*root, "spe", [&](const tinyxml2::XMLElement& element) {
        if (const auto id = trimmed_attribute(element, "id"); !id.empty()) {
            record.spe_ids.emplace(id);
        }
    });
    for_each_child(*root, "setup_warnings", [&](const tinyxml2::XMLElement& element) {
        // Several elements of this name add to one set.
        read_warnings(element, record.setup_warnings);
    });
    for_each_child(*root, "other_warnings", [&](const tinyxml2::XMLElement& element) {
        read_warnings(element, record.other_warnings);
    });
    for_each_child(*root, "cluster", [&](const tinyxml2::XMLElement& element) {
        const auto id = signed_attribute(element, "id");
        const auto name = trimmed_attribute(element, "name");
        if (id >= 0 && !name.empty()) {
            // Assignment lets a later element with the same id replace the earlier name. The cast
            // is safe from wrapping because id is not negative here.
            record.cluster_names[static_cast<std::uint32_t>(id)] = std::string(name);
        }
    });
    for_each_child(*root, "cpu", [&](const tinyxml2::XMLElement& element) {
        const auto id = signed_attribute(element, "id");
        const auto cluster = signed_attribute(element, "cluster");
        if (id >= 0 && cluster >= 0) {
            // The last entry for a CPU wins here too. The cluster need not have a name of its own.
            record.cpu_clusters[static_cast<std::uint32_t>(id)] = static_cast<std::uint32_t>(cluster);
        }
    });
    return record;
}

}

counters_xml_t read_counters_xml(const boost::filesystem::path& path)
{
    boost::system::error_code ec;
    // A path that is missing, is a directory or cannot be examined is treated alike.
    if (!boost::filesystem::is_regular_file(path, ec)) {
        return {};
    }
    return naming_file_on_error(path, [&] { return parse_counters_xml(path); });
}

}
