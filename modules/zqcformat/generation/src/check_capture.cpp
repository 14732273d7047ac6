/*
 * Decides whether a capture folder can be analysed and, if so, gathers the properties from its XML
 * files. The folder and captured.xml are checked first, then the protocol type, then its version,
 * and the first check that fails names the result. The counters and events files are read only
 * after all of these passed, and properties come only with success.
 */
#include "zqcformat/generation/check_capture.hpp"

#include "captures/captured_xml_reader.hpp"
#include "captures/perf_protocol_version.hpp"
#include "core/xml/events_xml.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include "core/assertion_failure.hpp"

#include <boost/filesystem/operations.hpp>

namespace corvane::zqcformat::capture {

checked_capture_t check_capture(const corvane::analysis::capture_directory_t& directory)
{
    // With an error code given, a path that cannot be examined counts as not there instead of
    // throwing.
    boost::system::error_code ec;
    if (!boost::filesystem::is_directory(directory.root, ec)
        || !boost::filesystem::is_regular_file(directory.root / "captured.xml", ec)) {
        return {analysis_result_t::invalid_capture_path, std::nullopt};
    }
    const corvane::xml::captured_xml_t captured = corvane::xml::load_captured_xml(directory);
    switch (captured.protocol_type) {
        case capture_protocol_type_t::none: return {analysis_result_t::unsupported_protocol_type, std::nullopt};
        case capture_protocol_type_t::perf: break;
        default: CORVANE_FAIL("Unexpected capture_protocol_type_t");
    }
    if (!captures::is_supported_perf_protocol_version(captured.protocol_version)) {
        return {analysis_result_t::unsupported_protocol_version, std::nullopt};
    }
    corvane::xml::counters_xml_t counters = corvane::xml::read_counters_xml(directory.root / "counters.xml");
    const corvane::xml::events_xml_t events = corvane::xml::read_events_xml(directory.root / "events.xml");
    return {analysis_result_t::success, detail::capture_xml_properties_t(captured, counters, events)};
}

}
