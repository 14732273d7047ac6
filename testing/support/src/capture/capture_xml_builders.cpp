/*
 * Renders the XML descriptions of a capture from plain structs. Each text method concatenates a
 * declaration, a root element with its attributes, child elements in a fixed order, and finally
 * the struct's body. Attribute values and warnings are escaped on the way in, but body is inserted
 * as it stands, so it must hold markup that is already well formed if the result is to parse.
 */
#include "test_support/capture/capture_xml_builders.hpp"

namespace corvane::test {

namespace {

constexpr const char* declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Starts with a space, so calls can be joined directly after an element name or after each other.
std::string attribute(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + xml_escaped(value) + "\"";
}

}

// Works character by character on the input, so the ampersands it adds are not escaped again: a<b
// becomes a&lt;b. Apostrophes pass through, which is fine within the double quotes used here.
std::string xml_escaped(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"': result += "&quot;"; break;
        default: result += c;
        }
    }
    return result;
}

std::string captured_xml_t::text() const
{
    std::string xml = declaration;
    xml += "<captured version=\"1\"" + attribute("type", type) + attribute("protocol", protocol)
           + attribute("created", std::to_string(created)) + attribute("backtrace_processing", backtrace_processing)
           + ">\n";
    xml += "  <target" + attribute("name", target_name) + attribute("os", os) + attribute("os_version", os_version)
           + attribute("sample_rate", std::to_string(sample_rate)) + attribute("cores", std::to_string(cores))
           + (gpu_cores ? attribute("gpu_cores", std::to_string(*gpu_cores)) : std::string())
           + attribute("local_capture", local_capture ? "true" : "false") + "/>\n";
    xml += body;
    xml += "</captured>\n";
    return xml;
}

std::string session_xml_t::text() const
{
    std::string xml = declaration;
    // The sample rate is text here, not a number as in the captured description, so it can hold
    // any wording.
    xml += "<session" + attribute("version", std::to_string(version)) + attribute("buffer_mode", buffer_mode)
           + attribute("sample_rate", sample_rate) + ">\n";
    for (const auto& image : images) {
        xml += "  <image" + attribute("path", image) + "/>\n";
    }
    for (const auto& jitdump : jitdumps) {
        xml += "  <jitdump" + attribute("path", jitdump) + "/>\n";
    }
    xml += body;
    xml += "</session>\n";
    return xml;
}

std::string counters_xml_t::text() const
{
    std::string xml = declaration;
    xml += "<counters>\n";
    for (const auto& name : counters) {
        xml += "  <counter" + attribute("name", name) + "/>\n";
    }
    for (const auto& [id, name] : clusters) {
        xml += "  <cluster" + attribute("id", std::to_string(id)) + attribute("name", name) + "/>\n";
    }
    // The first of the pair is the CPU's id and the second the id of its cluster; no check is made
    // that the cluster is listed.
    for (const auto& [cpu, cluster] : cpus) {
        xml += "  <cpu" + attribute("id", std::to_string(cpu)) + attribute("cluster", std::to_string(cluster)) + "/>\n";
    }
    for (const auto& warning : setup_warnings) {
        xml += "  <setup_warnings>" + xml_escaped(warning) + "</setup_warnings>\n";
    }
    for (const auto& warning : other_warnings) {
        xml += "  <other_warnings>" + xml_escaped(warning) + "</other_warnings>\n";
    }
    xml += body;
    xml += "</counters>\n";
    return xml;
}

std::string events_xml_t::text() const
{
    // The conversion to std::string is needed because two C strings cannot be added.
    return std::string(declaration) + "<events>\n" + body + "</events>\n";
}

}
