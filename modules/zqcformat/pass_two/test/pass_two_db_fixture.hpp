/*
 * Runs a script of events through the host machine's pass two into a scratch folder and hands back
 * a reader on the result. A test pushes into queue() and then calls finish() once, which flushes,
 * writes the process model, closes the database and opens it for reading. The capture behind it is
 * parsed from small XML files, so the machine gets its properties the way a capture folder would
 * supply them. values_of() then reduces the records read back to pairs that compare in one
 * expectation.
 */
#pragma once

// A scratch database behind the host machine's pass two, for event scripts read back with the
// test tree's reader.

#include "zqcformat/pass_two/generic_process_model_builder.hpp"
#include "zqcformat/pass_two/make_db_writer_event_consumer.hpp"

#include "analysis/db/write/applications_metadata_writer.hpp"
#include "captures/capture_directory.hpp"
#include "captures/captured_xml_reader.hpp"
#include "core/xml/events_xml.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/capture_folder_writer.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane::zqcformat::pass_two::testing {

/// A capture without counters: the sink needs its description and nothing else.
struct capture_t {
    test::capture_folder_writer_t folder;
    // Initialised from folder, which has to stay declared above it.
    capture::detail::capture_xml_properties_t properties = describe(folder);

    static capture::detail::capture_xml_properties_t describe(test::capture_folder_writer_t& folder)
    {
        folder.write_captured_xml("perf", "925", "<target name='board' cores='4'/><counters></counters>");
        folder.write("counters.xml", "<counters></counters>");
        folder.write("events.xml", "<events></events>");
        auto captured = corvane::xml::load_captured_xml(analysis::capture_directory_t(folder.root()));
        auto counters = corvane::xml::read_counters_xml(folder.root() / "counters.xml");
        return {captured, counters, corvane::xml::read_events_xml(folder.root() / "events.xml")};
    }
};

/// One pass two over a script: push, flush everything, close the database, write applications.xml.
struct pass_two_run_t {
    // Members are built top to bottom and destroyed in reverse, so the machine, which is built
    // from the others, comes last and goes first.
    capture_t capture;
    test::scratch_directory_t db;
    std::unique_ptr<analysis::db::write::capture_db_root_t> root = analysis::db::write::create_capture_db_root(db.path());
    ds::lnx::kallsyms_modules_tracker_t kernel_modules;
    analysis::db::write::executable_path_pool_t pool;
    std::unordered_set<executable_path_id_t> referenced;
    unique_thread_id_allocator_t utids;
    std::unique_ptr<db::host_pass_two_machine_t> machine =
        db::make_db_writer_event_consumer({*root, capture.properties, kernel_modules, pool, referenced, utids});

    db::host_pass_two_machine_t::queue_t& queue() { return machine->queue; }

    // The order is fixed: the flush comes before the model is taken from the tracker, and the
    // tracker belongs to the machine, so the model is written before the reset. The root closes
    // before the reader opens the folder. Afterwards machine is null, so neither queue() nor
    // finish() may be called again.
    test::capture_db_reader_t finish()
    {
        machine->queue.flush_all();
        analysis::db::write::write_applications_metadata(capture::detail::build_generic_process_model(machine->tracker, utids), db.path());
        machine.reset();
        root->close();
        return test::capture_db_reader_t(db.path());
    }
};

// Copies time and value in record order and leaves out whatever else a record holds.
template <class T>
std::vector<std::pair<std::int64_t, T>> values_of(const std::vector<test::capture_db_record_t<T>>& records)
{
    std::vector<std::pair<std::int64_t, T>> result;
    for (const auto& record : records) {
        result.emplace_back(record.time, record.value);
    }
    return result;
}

}
