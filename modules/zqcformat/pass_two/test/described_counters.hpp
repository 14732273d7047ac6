/*
 * Writes a small capture folder to disk and loads it back through the real readers, so a test gets
 * capture properties from one string of counter XML. Construction does all the work: make fills
 * the folder, reads the captured XML, the counters and the events from it, and builds the
 * properties from the three results. The folder lives in the same object as the properties.
 */
#pragma once

#include "captures/capture_directory.hpp"
#include "captures/captured_xml_reader.hpp"
#include "core/xml/events_xml.hpp"
#include "test_support/capture_folder_writer.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <string>

namespace corvane::zqcformat::db {

/// Capture properties over described counters: an activity counter, one with an event code and an
/// absolute one without, system-wide (Test_) and per CPU (Cpu_), a system-wide process counter and
/// a metric.
struct described_counters_t {
    // Must stay declared before properties: members are initialised in declaration order, and make
    // writes into this folder while properties is being initialised.
    test::capture_folder_writer_t folder;
    capture::detail::capture_xml_properties_t properties;

    explicit described_counters_t(const std::string& counters)
        : properties(make(folder, counters))
    {
    }

    static capture::detail::capture_xml_properties_t make(test::capture_folder_writer_t& folder, const std::string& counters)
    {
        // The caller's text goes in between the counters tags as it is, so it has to be
        // well-formed XML elements; an empty string gives a capture with an empty counter list.
        folder.write_captured_xml("perf", "925", "<target name='board' cores='2'/><counters>" + counters + "</counters>");
        folder.write("counters.xml", "<counters></counters>");
        // Test_cycles and Cpu_cycles share the event code 0x11, so the code alone does not tell
        // the two apart; the counter name does.
        folder.write("events.xml",
                     "<events><category name='Test'>"
                     "<event counter='Test_state' class='activity' title='T' name='State' activity1='On' "
                     "activity_color1='0x00ff00' activity2='Off' activity_color2='0xff0000'>"
                     "<activity name='On'/><activity name='Off'/></event>"
                     "<event counter='Test_cycles' event='0x11' title='T' name='Cycles'/>"
                     "<event counter='Test_level' class='absolute' title='T' name='Level'/>"
                     "<event counter='Test_proc' class='absolute' proc='yes' title='T' name='Proc'/>"
                     "<event counter='Test_ipc' metric='yes' title='T' name='IPC'/>"
                     "</category><category name='Cpu' per_cpu='yes'>"
                     "<event counter='Cpu_state' class='activity' title='C' name='State'>"
                     "<activity name='On'/><activity name='Off'/></event>"
                     "<event counter='Cpu_cycles' event='0x11' title='C' name='Cycles'/>"
                     "<event counter='Cpu_level' class='absolute' title='C' name='Level'/>"
                     "</category></events>");
        auto captured = corvane::xml::load_captured_xml(analysis::capture_directory_t(folder.root()));
        auto counters_xml = corvane::xml::read_counters_xml(folder.root() / "counters.xml");
        const auto events = corvane::xml::read_events_xml(folder.root() / "events.xml");
        return capture::detail::capture_xml_properties_t(captured, counters_xml, events);
    }
};

}
