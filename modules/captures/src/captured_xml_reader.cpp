/*
 * Turns the text of captured.xml into a captured_xml_t. load_captured_xml parses the file and
 * passes the document to read_captured_xml, which checks the root element and version before it
 * reads anything else, then fills the result from the root's attributes and its gpus, target and
 * counters children. Numeric attributes that are missing or malformed quietly become 0, while a
 * wrong root, a wrong version or a file that does not parse ends in fail. Repeated elements are
 * accepted, but targets replace each other whereas GPU ids and counters accumulate.
 */
#include "captures/captured_xml_reader.hpp"

#include "core/ascii_iequals.hpp"
#include "core/codec_error.hpp"
#include "core/file_reading_error.hpp"
#include "core/xml/attribute_text.hpp"
#include "core/xml/counter_parser.hpp"
#include "core/xml/read_bool_attribute.hpp"

#include <tinyxml2.h>

#include <string>
#include <string_view>

namespace corvane::xml {
namespace {

[[noreturn]] void fail(const std::string& context)
{
    throw codec_exception_t(codec_error_t::invalid_captured_xml, context);
}

std::string string_attribute(const tinyxml2::XMLElement& element, const char* name)
{
    // Copies the text, so the result stays valid after load_captured_xml has destroyed the
    // document.
    return std::string(attribute_text(element, name));
}

std::uint32_t unsigned_attribute(const tinyxml2::XMLElement& element, const char* name)
{
    // The query leaves value untouched when the attribute is missing or not a number, so its
    // ignored return code means 0 for the caller.
    unsigned value = 0;
    element.QueryUnsignedAttribute(name, &value);
    return value;
}

std::int32_t int_attribute(const tinyxml2::XMLElement& element, const char* name)
{
    int value = 0;
    element.QueryIntAttribute(name, &value);
    return value;
}

// Ignores case. Any text but the two known words, the empty one included, counts as other.
backtrace_processing_t parse_backtrace_processing(std::string_view text)
{
    if (ascii_iequals(text, "none")) {
        return backtrace_processing_t::none;
    }
    if (ascii_iequals(text, "perf")) {
        return backtrace_processing_t::perf;
    }
    return backtrace_processing_t::other;
}

captured_target_t read_target(const tinyxml2::XMLElement& element)
{
    captured_target_t target;
    target.name = string_attribute(element, "name");
    target.os = string_attribute(element, "os");
    target.os_version = string_attribute(element, "os_version");
    target.sample_rate = unsigned_attribute(element, "sample_rate");
    target.cores = unsigned_attribute(element, "cores");
    target.gpu_cores = unsigned_attribute(element, "gpu_cores");
    target.supports_live = read_bool_attribute(element, "supports_live", false);
    target.local_capture = read_bool_attribute(element, "local_capture", false);
    target.off_cpu_profiling = read_bool_attribute(element, "off_cpu_profiling", false);
    return target;
}

void read_counters(const tinyxml2::XMLElement& counters, captured_xml_t& result)
{
    for (const auto* c = counters.FirstChildElement("counter"); c != nullptr; c = c->NextSiblingElement("counter")) {
        // An exception for a malformed counter is not caught here, so it ends the whole read and
        // no partial result is returned.
        result.counters.push_back(parse_counter_source(*c));
    }
    for (const auto* s = counters.FirstChildElement("spe"); s != nullptr; s = s->NextSiblingElement("spe")) {
        // When an id occurs twice, the later key replaces the earlier one.
        result.spe_keys.insert_or_assign(string_attribute(*s, "id"), unsigned_attribute(*s, "key"));
    }
}

}

captured_xml_t read_captured_xml(const tinyxml2::XMLDocument& document)
{
    const auto* root = document.FirstChildElement("captured");
    if (root == nullptr) {
        fail("the specified path is invalid");
    }
    // A missing or unreadable version reads as 0 and is therefore rejected as well.
    if (unsigned_attribute(*root, "version") != 1) {
        fail("the version is invalid");
    }

    captured_xml_t result;
    result.error = string_attribute(*root, "error");
    // As with the helpers above, a failed query leaves the field at its default of 0.
    root->QueryUnsigned64Attribute("created", &result.created);
    root->QueryInt64Attribute("live_energy_delta", &result.live_energy_delta);
    result.backtrace_processing = parse_backtrace_processing(string_attribute(*root, "backtrace_processing"));
    result.protocol_type =
        ascii_iequals(string_attribute(*root, "type"), "perf") ? capture_protocol_type_t::perf : capture_protocol_type_t::none;
    result.protocol_version = int_attribute(*root, "protocol");
    result.corvane_version = int_attribute(*root, "corvane_version");

    for (const auto* gpus = root->FirstChildElement("gpus"); gpus != nullptr; gpus = gpus->NextSiblingElement("gpus")) {
        for (const auto* gpu = gpus->FirstChildElement("gpu"); gpu != nullptr; gpu = gpu->NextSiblingElement("gpu")) {
            // Ids from all gpus elements go into one set, so a repeated id is kept once. An
            // element without an id adds 0.
            result.gpu_ids.insert(unsigned_attribute(*gpu, "id"));
        }
    }
    for (const auto* t = root->FirstChildElement("target"); t != nullptr; t = t->NextSiblingElement("target")) {
        // The last target element wins as a whole: attributes it lacks take their defaults rather
        // than values from an earlier target.
        result.target = read_target(*t);
    }
    for (const auto* c = root->FirstChildElement("counters"); c != nullptr; c = c->NextSiblingElement("counters")) {
        // Appends to the same result, so several counters elements act like one long list.
        read_counters(*c, result);
    }
    return result;
}

captured_xml_t load_captured_xml(const analysis::capture_directory_t& directory)
{
    const boost::filesystem::path file = directory.root / "captured.xml";
    // Loading and reading both run inside the callback, so errors from either pass through
    // naming_file_on_error, which is given the path.
    return naming_file_on_error(file, [&] {
        tinyxml2::XMLDocument document;
        const auto error = document.LoadFile(file.string().c_str());
        if (error != tinyxml2::XML_SUCCESS) {
            fail("captured.xml could not be parsed. XMLError=" + std::to_string(static_cast<int>(error)));
        }
        return read_captured_xml(document);
    });
}

}
