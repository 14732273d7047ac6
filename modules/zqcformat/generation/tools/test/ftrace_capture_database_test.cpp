// The binary ftrace capture through generation: each CPU's idle levels under the idle key, the
// frequency under the CPU's frequency counter, one value per counted record, the missed-events
// warning of CPU 3; the same database whatever frames the channels came in; and the header
// texts and malformed pages that end generation.

#include "core/assertion_failure.hpp"
#include "core/cancellation_predicate.hpp"
#include "core/codec_error.hpp"
#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/ftrace_capture_writer.hpp"
#include "test_support/capture/ring_buffer_page_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/db_warnings_reader.hpp"
#include "test_support/folder_snapshot.hpp"
#include "test_support/quiet_generation_progress.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/generation/generate_db.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::test {
namespace {

using f = ftrace_capture_t;
using key_t = analysis::db::db_root_type_key_t;
using files_t = std::map<std::string, std::string>;

zqcformat::capture::analysis_result_t generate(const boost::filesystem::path& root)
{
    cancellation_predicate_t cancelled;
    quiet_generation_progress_t progress;
    return zqcformat::capture::generate_db(cancelled, analysis::capture_directory_t(root), progress);
}

std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>> counter_values(const capture_db_reader_t& reader,
                                                                                 std::uint32_t key)
{
    std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>> values;
    for (const auto& record : reader.counter_values(key_t::capture_counters, key)) {
        values.emplace_back(record.time, record.value.device, record.value.value);
    }
    return values;
}

TEST(ftrace_capture_database, the_channels_records_reach_the_idle_counter_and_warning_streams)
{
    const scratch_directory_t scratch;
    f::write(scratch.path());
    ASSERT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
    const capture_db_reader_t reader(scratch.path() / "db");

    // Level 0 and deeper count as idle, their exits as running, on the CPU the record names.
    std::vector<std::tuple<std::int64_t, std::uint32_t, bool>> idle;
    for (const auto& record : reader.idle()) {
        idle.emplace_back(record.time, record.value.core, record.value.state);
    }
    EXPECT_EQ(idle, (std::vector<std::tuple<std::int64_t, std::uint32_t, bool>>{
                        {100300, 0, false}, {120000, 1, false}, {130000, 1, true}, {150000, 0, true}}));

    // kHz to Hz; the counter is system-wide, so its stream keeps no CPU.
    EXPECT_EQ(counter_values(reader, f::frequency_key),
              (std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>>{{110010, 0, 1800000000}}));

    // One value of 1 per record. The counters count, so each value covers the time since the
    // previous one and stands at that one's time, the first at the capture's start.
    const auto counted = [&](std::uint32_t key) {
        std::vector<std::int64_t> times;
        for (const auto& [time, device, value] : counter_values(reader, key)) {
            EXPECT_EQ(value, 1) << time;
            times.push_back(time);
        }
        return times;
    };
    EXPECT_EQ(counted(f::switch_count_key), (std::vector<std::int64_t>{0, 0, 140000, 160000, 170500}));
    EXPECT_EQ(counted(f::wakeup_count_key), (std::vector<std::int64_t>{0, 165000}));

    const std::vector<db_warning_t> warnings = read_db_warnings(scratch.path() / "db");
    EXPECT_EQ(warnings, (std::vector<db_warning_t>{{"Incomplete Capture", "corruption", "high",
                                                    "Missed 12 ftrace events on CPU 3"}}));
}

/// The database of the capture with its channels cut at the same places: every file but
/// state.xml, which holds the generation's time.
files_t generated(const std::vector<std::size_t>& cuts)
{
    const scratch_directory_t scratch;
    f::write(scratch.path(), cuts);
    EXPECT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
    files_t files = folder_snapshot(scratch.path() / "db");
    files.erase("state.xml");
    return files;
}

TEST(ftrace_capture_database, is_byte_identical_however_the_channels_are_cut)
{
    const files_t whole = generated({});
    ASSERT_FALSE(whole.empty());
    // At every byte, around the first line and the page ends, and at random places.
    std::vector<std::vector<std::size_t>> cut_sets = {{}, {1000, 4105}, {9, 10, 4096, 4105, 4106, 8201}};
    for (std::size_t at = 1; at < 2 * 4096 + 9; ++at) {
        cut_sets[0].push_back(at);
    }
    std::mt19937_64 random(11);
    for (int run = 0; run < 3; ++run) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = 1; at < 8192 + 9; ++at) {
            if (random() % 512 == 0) {
                cuts.push_back(at);
            }
        }
        cut_sets.push_back(cuts);
    }
    for (const auto& cuts : cut_sets) {
        SCOPED_TRACE(std::to_string(cuts.size()) + " cuts");
        EXPECT_TRUE(generated(cuts) == whole);
    }
}

TEST(ftrace_capture_database, drops_a_partial_page_at_a_channels_end)
{
    // Replayed by its time, the partial page must not run into a whole one.
    const files_t whole = generated({});
    const scratch_directory_t scratch;
    f::write(scratch.path());
    const capture_writer_t capture(scratch.path());
    data_file_builder_t file;
    file.frame(summary_frame_at(static_cast<std::int64_t>(f::t0), f::cpu_count, 0xd05, "example-core"));
    file.frame(f::tracing_frame());
    for (const frame_t& frame : f::channel_frames()) {
        file.frame(frame);
    }
    file.frame(external_frame_builder_t().data(4, std::string(100, '\xff')).frame());
    capture.write_data_file(0, file);
    ASSERT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
    files_t files = folder_snapshot(scratch.path() / "db");
    files.erase("state.xml");
    EXPECT_TRUE(files == whole);
}

/// A capture of one "FTRACE 2" channel of the pages, with the header texts given (none: no
/// header text at all).
void write_one_channel(const boost::filesystem::path& root, const std::string& pages, bool headers)
{
    const capture_writer_t capture(root);
    captured_xml_t captured;
    captured.cores = f::cpu_count;
    capture.write_descriptions(captured, {}, counters_xml_t{}, {});
    data_file_builder_t file;
    file.frame(summary_frame_at(static_cast<std::int64_t>(f::t0), f::cpu_count, 0xd05, "example-core"));
    if (headers) {
        file.frame(f::tracing_frame());
    }
    file.frame(external_frame_builder_t().data(3, channel_stream("FTRACE 2", pages)).frame());
    capture.write_data_file(0, file);
}

TEST(ftrace_capture_database, missing_header_texts_and_malformed_pages_end_generation)
{
    struct case_t {
        std::string name;
        std::string pages;
        bool headers;
        std::string message;
    };
    const std::vector<case_t> cases = {
        {"no header texts", ring_buffer_page_writer_t(f::t0).bytes(), false,
         "No tracepoint header_event / header_page received"},
        {"a commit word beyond its page", ring_buffer_page_writer_t(f::t0).used(4081).bytes(), true,
         "(commit + sizeof_missed + header_field_data->offset) <= page.size()"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const scratch_directory_t scratch;
        write_one_channel(scratch.path(), c.pages, c.headers);
        try {
            generate(scratch.path());
            ADD_FAILURE() << "generated";
        }
        catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_FALSE(boost::filesystem::exists(scratch.path() / "db"));
    }
}

}
}
