/*
 * Loads the XML descriptions found in a capture folder and combines them into one properties
 * object, with the counters and events read from their own files directly in that folder.
 */
#include "bench_capture_properties.hpp"

#include "captures/capture_directory.hpp"
#include "captures/captured_xml_reader.hpp"
#include "core/xml/events_xml.hpp"
#include "zqcformat/xml/counters_xml.hpp"

namespace corvane::tools {

zqcformat::capture::detail::capture_xml_properties_t read_capture_properties(const boost::filesystem::path& folder)
{
    auto captured = corvane::xml::load_captured_xml(analysis::capture_directory_t(folder));
    auto counters = corvane::xml::read_counters_xml(folder / "counters.xml");
    const auto events = corvane::xml::read_events_xml(folder / "events.xml");
    return zqcformat::capture::detail::capture_xml_properties_t(captured, counters, events);
}

}
