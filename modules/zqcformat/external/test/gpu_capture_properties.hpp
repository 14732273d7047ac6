/*
 * Writes the description files of a capture into a folder, reads them back with the ordinary
 * readers and keeps the parsed properties next to that folder. A test gets them by creating one
 * object. Initialising the properties runs make, which writes all the files before it loads the
 * first, so the folder must already be usable at that point.
 */
#pragma once

#include "captures/capture_directory.hpp"
#include "captures/captured_xml_reader.hpp"
#include "core/xml/events_xml.hpp"
#include "test_support/capture/gpu_counter_descriptions.hpp"
#include "test_support/capture_folder_writer.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <cstdint>

namespace corvane::zqcformat::external::testing {

/// The counter descriptions of a capture configured with the three job-slot activity counters,
/// keys first_key to first_key + 2 for job slots 0 to 2.
struct gpu_capture_properties_t {
    // Must stay declared before properties: members are initialised in declaration order, and make
    // writes into this folder while properties is being initialised.
    test::capture_folder_writer_t folder;
    capture::detail::capture_xml_properties_t properties;

    explicit gpu_capture_properties_t(std::uint32_t first_key = 100)
        : properties(make(folder, test::gpu_counters_t{{}, first_key}))
    {
    }

    static capture::detail::capture_xml_properties_t make(const test::capture_folder_writer_t& folder,
                                                          const test::gpu_counters_t& gpu)
    {
        folder.write_captured_xml("perf", "925",
                                  "<target name='board' cores='2'/>" +
                                      test::configured_counters_xml(test::configured_gpu_counters(gpu)));
        folder.write("counters.xml", "<counters></counters>");
        // The categories are built from the same gpu value as the configured counters above, so
        // both files describe the same keys.
        folder.write("events.xml",
                                    "<events>" + test::event_categories_xml(test::gpu_event_categories(gpu)) + "</events>");
        auto captured = corvane::xml::load_captured_xml(analysis::capture_directory_t(folder.root()));
        auto counters_xml = corvane::xml::read_counters_xml(folder.root() / "counters.xml");
        const auto events = corvane::xml::read_events_xml(folder.root() / "events.xml");
        return capture::detail::capture_xml_properties_t(captured, counters_xml, events);
    }
};

}
