/*
 * Calls run_captures on two captures with a database generator that throws for the first and
 * returns null for the second. It shows that a standard exception from one capture becomes an
 * error line in the log, that the next capture is still processed, and that the return value is 1.
 * The loop repeats this for five exception types, with fresh services, options and log each time.
 */
#include "test_support/capture_writer.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"
#include "utils/run_captures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::trelvis {
namespace {

TEST(run_captures, reports_every_standard_error_of_a_capture_and_goes_on_with_the_next)
{
    struct case_t {
        std::function<void()> raise;
        std::string line;
    };
    // The expected line is the prefix followed by what(); for bad_alloc, built without a message,
    // that text comes from the standard library.
    const std::vector<case_t> cases = {
        {[] { throw std::out_of_range("map::at"); }, "Exception -- map::at"},
        {[] { throw std::length_error("vector::reserve"); }, "Exception -- vector::reserve"},
        {[] { throw std::invalid_argument("stoul"); }, "Exception -- stoul"},
        {[] { throw std::bad_alloc(); }, "Exception -- std::bad_alloc"},
        {[] { throw std::runtime_error("broken frame"); }, "Exception -- broken frame"},
    };
    test::scratch_directory_t folder;
    const test::capture_writer_t first(folder.path() / "first");
    const test::capture_writer_t second(folder.path() / "second");
    first.write_captured_xml("perf", "920");
    second.write_captured_xml("perf", "920");

    for (const case_t& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> generated;
        capture_services_t services;
        services.generate_db = [&](const analysis::capture_directory_t& directory, const analysis::analysis_options_t&,
                                   zqcformat::analysis_session_parameters_t&, cancellation_predicate_t&,
                                   captures::zqcformat_progress_monitor_adapter_t&, elfdwarf::progress_callback_t&,
                                   executor_interface_t&, const zqcformat::analysis::detail::image_collector_t&) {
            // The name is stored before the throw, so the size is 1 during the first capture and 2
            // during the second, and the failed call still shows up in the list.
            generated.push_back(directory.root.filename().string());
            if (generated.size() == 1) {
                c.raise();
            }
            return std::unique_ptr<analysis::db_generation_result_t>();
        };
        options_t options;
        options.serialize = true;
        options.capture_directories = {first.root().string(), second.root().string()};

        // Created inside the loop, so that messages of an earlier case don't add to the count
        // below.
        const test::recording_log_sink_t log;
        // Both failed: the first with its error, the second without a database.
        EXPECT_EQ(run_captures(options, services), 1);
        EXPECT_EQ(generated, (std::vector<std::string>{"first", "second"}));
        EXPECT_TRUE(log.contains(logging::log_level_t::error, c.line));
        EXPECT_EQ(log.messages(logging::log_level_t::error).size(), 2u) << "the second capture ends without a database";
    }
}

}
}
