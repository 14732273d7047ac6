/*
 * Turns a set of GPU counters into parsed capture properties by writing the description files to a
 * scratch directory and reading them back. All of this happens in the constructor, which passes
 * the counters to load. Afterwards the object just hands out a reference to the result.
 */
#pragma once

#include "captures/capture_directory.hpp"
#include "captures/captured_xml_reader.hpp"
#include "core/xml/events_xml.hpp"
#include "test_support/capture/capture_xml_builders.hpp"
#include "test_support/capture/gpu_counter_descriptions.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/xml/counters_xml.hpp"

namespace corvane::zqcformat::external::testing {

/// The counter descriptions of a capture configured with the given GPU counters, read back from
/// the capture's description files as generation reads them.
class gpu_counter_properties_t {
public:
    explicit gpu_counter_properties_t(const test::gpu_counters_t& gpu) : properties_(load(folder_, gpu)) {}

    // The reference points into this object, so it must not be used after the object is gone.
    [[nodiscard]] const capture::detail::capture_xml_properties_t& properties() const noexcept { return properties_; }

private:
    static capture::detail::capture_xml_properties_t load(const test::scratch_directory_t& folder,
                                                          const test::gpu_counters_t& gpu)
    {
        const test::capture_writer_t capture(folder.path());
        test::captured_xml_t captured;
        captured.cores = 2;
        // The configured counters here and the event categories below come from the same gpu
        // value, so the files agree with each other.
        captured.body = test::configured_counters_xml(test::configured_gpu_counters(gpu));
        test::counters_xml_t counters;
        counters.counters = {std::string(test::gpu_counter_set)};
        test::events_xml_t events;
        events.body = test::event_categories_xml(test::gpu_event_categories(gpu));
        capture.write_descriptions(captured, {}, counters, events);
        auto captured_xml = corvane::xml::load_captured_xml(analysis::capture_directory_t(folder.path()));
        auto counters_xml = corvane::xml::read_counters_xml(folder.path() / "counters.xml");
        const auto events_xml = corvane::xml::read_events_xml(folder.path() / "events.xml");
        return capture::detail::capture_xml_properties_t(captured_xml, counters_xml, events_xml);
    }

    // Declared before properties_ because load writes into this directory while properties_ is
    // being initialised; swapping the two would hand load a directory that is not yet constructed.
    test::scratch_directory_t folder_;
    capture::detail::capture_xml_properties_t properties_;
};

}
