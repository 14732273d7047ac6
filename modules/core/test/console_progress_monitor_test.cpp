/*
 * Checks the lines a progress monitor logs, how it scales a rate, and that hidden lines cost no
 * formatting. The fixture puts a recording sink in place before a test runs, and the monitor's
 * lines arrive there once the test lowers the global threshold to debug. The texts are compared as
 * whole strings, so spacing and decimals count as much as the numbers. One test swaps in a console
 * sink over two string streams and hands the recording sink back before it ends.
 */
#include "core/console_progress_monitor.hpp"

#include "core/console_log_sink.hpp"
#include "core/simple_progress_step.hpp"
#include "test_support/recording_log_sink.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

using logging::log_level_t;

constexpr std::uint64_t second = 1000000000;

/// A step type that counts how often it is named, to show that hidden lines are not built.
enum class counted_step_t : std::uint32_t { only = 0 };
int counted_step_named = 0;
std::ostream& operator<<(std::ostream& os, counted_step_t)
{
    ++counted_step_named;
    return os << "only";
}

/// Records what one test logs, starting at the default threshold, and restores the sink and the
/// threshold afterwards.
class console_progress_monitor_test : public ::testing::Test {
protected:
    test::recording_log_sink_t sink{log_level_t::error};
    console_progress_monitor_t<simple_progress_step_t> monitor{"generate_bt_report", "/captures/one"};
};

TEST_F(console_progress_monitor_test, events_become_plain_output_lines)
{
    logging::global_log_threshold = log_level_t::debug;
    // 5000 in 2 seconds is 2500 per second, which prints as 2k because the rate is cut, not
    // rounded. The 7500 in 3 seconds below gives the same rate.
    monitor.on_progress(simple_progress_step_t::active, 50, 5000, 10000, 2 * second);
    monitor.on_progress_continued(simple_progress_step_t::active, 75, 7500, 10000, 3 * second);
    // With no time elapsed the rate must print as 0 instead of dividing by zero.
    monitor.on_progress(simple_progress_step_t::start, 0, 0, 0, 0);
    monitor.on_step_finished(simple_progress_step_t::active, 1500000000);
    monitor.on_finished(0);
    const std::vector<std::string> expected = {
        "Progress: active: 50% (5000/10000), 2k / S",
        "    75% (7500/10000), 2k / S",
        "Progress: start: 0% (0/0), 0 / S",
        "    Total time in active: 1.500000000",
        "    Total run time: 0.000000000",
    };
    EXPECT_EQ(sink.messages(), expected);
    EXPECT_EQ(sink.messages(log_level_t::output), expected);
    EXPECT_EQ(monitor.task_name(), "generate_bt_report");
    EXPECT_EQ(monitor.label(), "/captures/one");
}

TEST_F(console_progress_monitor_test, rate_is_scaled_to_a_unit_letter)
{
    struct case_t {
        std::uint64_t done;
        std::uint64_t elapsed_ns;
        const char* rate;
    };
    // Units change at powers of 1000, and 999999 stays 999k. The last row's true rate, about
    // 1.8e28 per second, does not fit in 64 bits: it is capped at the largest 64-bit value, giving
    // 18446744073G, where a wrapped product would give 18446744072G.
    const case_t cases[] = {
        {0, 0, "0"},
        {999, 0, "0"},
        {999, second, "999"},
        {1000, second, "1k"},
        {999999, second, "999k"},
        {1000000, second, "1M"},
        {999999999, second, "999M"},
        {1000000000, second, "1G"},
        {3, second / 2, "6"},
        {5000, 2 * second, "2k"},
        {std::numeric_limits<std::uint64_t>::max(), 1, "18446744073G"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        detail::write_progress_rate(os, c.done, c.elapsed_ns);
        EXPECT_EQ(os.str(), c.rate) << c.done << " in " << c.elapsed_ns << " ns";
    }
}

TEST_F(console_progress_monitor_test, default_threshold_neither_writes_nor_formats)
{
    console_progress_monitor_t<counted_step_t> counted("generate_db", "/captures/one");
    counted_step_named = 0;
    counted.on_progress(counted_step_t::only, 1, 1, 100, second);
    counted.on_progress_continued(counted_step_t::only, 1, 1, 100, second);
    counted.on_step_finished(counted_step_t::only, second);
    counted.on_finished(second);
    EXPECT_TRUE(sink.records.empty());
    EXPECT_EQ(counted_step_named, 0);

    // The same call now names the step once, which proves that the zero above does not come from a
    // counter that never counts.
    logging::global_log_threshold = log_level_t::debug;
    counted.on_step_finished(counted_step_t::only, second);
    EXPECT_EQ(counted_step_named, 1);
    EXPECT_EQ(sink.messages(), std::vector<std::string>{"    Total time in only: 1.000000000"});
}

TEST_F(console_progress_monitor_test, verbose_run_shows_the_lines_on_standard_output_only)
{
    std::ostringstream out;
    std::ostringstream err;
    logging::console_log_sink_t console(out, err);
    logging::set_log_sink(&console);

    monitor.on_progress(simple_progress_step_t::active, 10, 1, 10, second);
    EXPECT_EQ(out.str(), "");

    // What --verbose does: lower the threshold and make the sink verbose.
    logging::global_log_threshold = log_level_t::debug;
    console.set_verbose(true);
    monitor.on_progress(simple_progress_step_t::active, 10, 1, 10, second);
    monitor.on_finished(2 * second);
    // The console is a local object, so the global sink must stop pointing at it before this test
    // returns.
    logging::set_log_sink(&sink);
    EXPECT_EQ(out.str(), "Progress: active: 10% (1/10), 1 / S\n    Total run time: 2.000000000\n");
    EXPECT_EQ(err.str(), "");
}

}
}
