// The text ftrace capture through generation, as `trelvis-capturetool streams` shows it: idle
// changes under key 11, the frequency and the configured gauge under key 8, the trace markers as
// the nested and asynchronous annotations of key 4, the lost-data warnings; and the same database
// whatever frames the channel came in.

#include "streams_lines.hpp"

#include "test_support/capture/ftrace_text_capture_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::test {
namespace {

using f = ftrace_text_capture_t;
using namespace db_streams;

/// The lines of a key and kind as "<time> <field>=<value>..." for the named fields.
std::vector<std::string> texts(const std::vector<line_t>& lines, std::uint64_t key, const std::string& kind,
                               const std::vector<std::string>& fields)
{
    // Keeps the order of the lines and of the named fields, so a comparison also checks order. A
    // line at time 100 with the fields core and state gives "100 core=1 state=0".
    std::vector<std::string> result;
    for (const line_t& line : of_kind(lines, key, kind)) {
        std::string text = std::to_string(line.time);
        for (const std::string& field : fields) {
            text += " " + field + "=" + line[field];
        }
        result.push_back(text);
    }
    return result;
}

// Gives each test its own capture, database and parsed lines. A failed generation ends SetUp
// before the streams are read, and the test body is then not run.
class ftrace_text_capture_database : public testing::Test {
protected:
    void SetUp() override
    {
        f::write(scratch.path());
        ASSERT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
        lines = streams(scratch.path());
    }

    scratch_directory_t scratch;
    std::vector<line_t> lines;
};

TEST_F(ftrace_text_capture_database, lines_become_idle_changes_frequencies_and_the_gauge)
{
    EXPECT_EQ(texts(lines, 11, "idle", {"core", "state"}),
              (std::vector<std::string>{"100 core=1 state=0", "200 core=1 state=1"}));
    // kHz to Hz; the gauge's level field reads 0x10.
    const std::vector<line_t> counters = of_kind(lines, 8, "counter");
    // Both elements are read by index below, so a different count has to end the test here.
    ASSERT_EQ(counters.size(), 2u);
    EXPECT_EQ(counters[0].path, std::to_string(f::frequency_key) + "/0");
    EXPECT_EQ(counters[0].time, 150);
    // 1800000 kHz times 1000.
    EXPECT_EQ(counters[0]["value"], "1800000000");
    EXPECT_EQ(counters[1].path, std::to_string(f::level_key) + "/0");
    EXPECT_EQ(counters[1].time, 500);
    EXPECT_EQ(counters[1]["value"], "16");
}

TEST_F(ftrace_text_capture_database, trace_markers_become_nested_and_asynchronous_annotations)
{
    // Source 2 is the nested sections' flame chart, source 3 the asynchronous ones; an end is an
    // empty text.
    EXPECT_EQ(texts(lines, 4, "text", {"source", "text"}),
              (std::vector<std::string>{"300 source=2 text=frame", "350 source=2 text=", "400 source=3 text=load",
                                        "450 source=3 text="}));
    // The texts above do not show the thread, so the first marker's utid is checked separately.
    const auto texts_of_app = of_kind(lines, 4, "text");
    ASSERT_FALSE(texts_of_app.empty());
    EXPECT_NE(texts_of_app[0]["utid"], "-1");
}

TEST_F(ftrace_text_capture_database, each_lost_data_line_is_a_warning_and_the_summary_is_there_once)
{
    std::vector<std::string> warnings;
    for (const line_t& line : of_kind(lines, 0, "warning")) {
        warnings.push_back(line["title"] + "|" + line["category"] + "|" + line["severity"] + "|" + line["text"]);
    }
    // Two lost-data lines give three warnings, as the general one is not repeated. The order
    // counts here: the general warning comes first, then the lines as they stand in the trace.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "Incomplete Capture|corruption|high|Some ftrace data was lost during the capture process. This report "
                  "will be incomplete.",
                  "Incomplete Capture|corruption|high|CPU:0 [LOST 5 EVENTS]",
                  "Incomplete Capture|corruption|high|CPU:1 [LOST 2 EVENTS]"}));
}

TEST(ftrace_text_capture_trace, a_lost_data_line_before_any_timed_line_is_a_warning_of_the_capture_start)
{
    scratch_directory_t scratch;
    // The lost-data line carries no time and no timed line precedes it, so there is no earlier
    // time for it to take.
    f::write_trace(scratch.path(), "CPU:1 [LOST 4 EVENTS]\n    app-3001 [000] d..2 1.000000100: cpu_idle: state=1 "
                                   "cpu_id=0\n");
    ASSERT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
    const std::vector<line_t> lines = streams(scratch.path());
    // 1.000000100 seconds becomes 100, as times are nanoseconds from a capture start at one
    // second. The trace's state=1 enters an idle level, which is stored as state 0, not running.
    EXPECT_EQ(texts(lines, 11, "idle", {"core", "state"}), std::vector<std::string>{"100 core=0 state=0"});
    std::vector<std::string> warnings;
    for (const line_t& line : of_kind(lines, 0, "warning")) {
        warnings.push_back(line["text"]);
    }
    // Sorting leaves the order of the two warnings out of this check.
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "CPU:1 [LOST 4 EVENTS]",
                            "Some ftrace data was lost during the capture process. This report will be incomplete."}));
}

TEST(ftrace_text_capture_trace, seconds_too_large_for_a_nanosecond_time_end_generation)
{
    scratch_directory_t scratch;
    // 18446744074 seconds are 18446744074000000000 ns, just above the largest unsigned 64-bit
    // value, 18446744073709551615. Unchecked arithmetic would wrap to a small, plausible time.
    f::write_trace(scratch.path(), "    app-3001 [000] d..2 18446744074.000000000: cpu_idle: state=1 cpu_id=0\n");
    try {
        (void)generate(scratch.path());
        ADD_FAILURE() << "generation ended without an exception";
    }
    catch (const std::system_error& e) {
        // The error code is part of the check, so a system_error for another reason, such as a
        // failed file access, does not pass.
        EXPECT_EQ(e.code(), std::make_error_code(std::errc::result_out_of_range));
    }
}

TEST(ftrace_text_capture_frames, give_a_byte_identical_database_cut_at_every_byte_and_at_random_places)
{
    // The uncut channel gives the reference. The two assertions after it make sure that it holds
    // data, since two empty databases would also compare equal.
    const generated_t whole = generated(f::write, {});
    ASSERT_EQ(whole.files.count("data.db"), 1u);
    ASSERT_NE(whole.records.find("idle core=1"), std::string::npos);
    // The cut places are offsets into the channel's stream, so they follow its size, and each set
    // gets a newly generated database.
    for (const auto& cuts : cut_sets(f::channel_stream().size())) {
        SCOPED_TRACE(std::to_string(cuts.size()) + " cuts");
        const generated_t cut = generated(f::write, cuts);
        // The records are compared as text first, which shows what differs; the files are compared
        // as a plain true or false, so a mismatch does not print their bytes.
        EXPECT_EQ(cut.records, whole.records);
        EXPECT_TRUE(cut.files == whole.files);
    }
}

}
}
