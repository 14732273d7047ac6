#include "zqcformat/pass_one/data_file_walk.hpp"

#include "pass_one_fixture.hpp"

#include "core/codec_error.hpp"
#include "test_support/capture/frame.hpp"
#include "test_support/capture/metadata_frame_builder.hpp"
#include "test_support/capture_folder_writer.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corvane::zqcformat::capture::perfprotocol {
namespace {

using pass_one::testing::expect_codec_error;

/// Notes every frame and every report after a frame; stops after stop_after reports.
struct recording_visitor_t final : data_file_frame_visitor_t {
    std::vector<std::pair<state::frame_address_t, std::string>> frames;
    std::vector<std::uint64_t> consumed;
    std::size_t stop_after = SIZE_MAX;

    void on_frame(const state::frame_address_t& frame_address, std::span<const std::byte> payload) override
    {
        frames.emplace_back(frame_address, std::string(reinterpret_cast<const char*>(payload.data()), payload.size()));
    }
    bool after_frame(std::uint64_t offset) override
    {
        consumed.push_back(offset);
        return consumed.size() < stop_after;
    }
};

recording_visitor_t split(const std::string& file, std::size_t stop_after = SIZE_MAX)
{
    recording_visitor_t visitor;
    visitor.stop_after = stop_after;
    split_data_file(7, std::as_bytes(std::span(file.data(), file.size())), visitor);
    return visitor;
}

TEST(split_data_file, hands_over_every_non_empty_frame_and_ignores_stray_bytes)
{
    using address_t = state::frame_address_t;
    struct case_t {
        const char* name;
        test::data_file_builder_t file;
        std::vector<std::pair<address_t, std::string>> frames;
        std::vector<std::uint64_t> consumed;
    };
    const test::frame_t a = test::raw_frame("\x10" "a");
    const test::frame_t b = test::raw_frame("\x10" "bcd");
    const test::frame_t empty = test::raw_frame("");
    const std::vector<case_t> cases = {
        {"empty file", test::data_file_builder_t(), {}, {}},
        {"one stray byte only", test::data_file_builder_t().raw("x"), {}, {}},
        {"three stray bytes only", test::data_file_builder_t().raw("xyz"), {}, {}},
        {"two frames", test::data_file_builder_t().frame(a).frame(b), {{{7, 4, 2}, a.payload}, {{7, 10, 4}, b.payload}},
         {6, 14}},
        {"one stray byte after the last frame", test::data_file_builder_t().frame(a).raw("x"), {{{7, 4, 2}, a.payload}},
         {6}},
        {"three stray bytes after the last frame", test::data_file_builder_t().frame(a).raw("xyz"),
         {{{7, 4, 2}, a.payload}}, {6}},
        {"empty frames are skipped but reported",
         test::data_file_builder_t().frame(empty).frame(a).frame(empty).frame(empty).frame(b),
         {{{7, 8, 2}, a.payload}, {{7, 22, 4}, b.payload}}, {4, 10, 14, 18, 26}},
        {"length equal to the rest", test::data_file_builder_t().frame_with_length(test::raw_frame("\x10" "abc"), 4),
         {{{7, 4, 4}, "\x10" "abc"}}, {8}},
    };
    for (const case_t& c : cases) {
        const recording_visitor_t visitor = split(c.file.bytes());
        EXPECT_EQ(visitor.frames, c.frames) << c.name;
        EXPECT_EQ(visitor.consumed, c.consumed) << c.name;
    }
}

TEST(split_data_file, rejects_a_length_beyond_the_end_of_the_file)
{
    const std::vector<std::string> files = {
        test::data_file_builder_t().frame_with_length(test::raw_frame("\x10" "abc"), 5).bytes(),
        test::data_file_builder_t().frame(test::raw_frame("\x10")).frame_with_length(test::raw_frame(""), 1).bytes(),
        test::data_file_builder_t().frame_with_length(test::raw_frame(""), 0xFFFFFFFFu).bytes(),
    };
    for (const std::string& file : files) {
        expect_codec_error([&] { split(file); }, codec_error_t::input_too_short,
                           "Data frame length is larger than remaining frame size: Input too short");
    }
}

TEST(split_data_file, stops_when_the_visitor_says_so)
{
    const test::frame_t a = test::raw_frame("\x10" "a");
    const recording_visitor_t visitor = split(test::data_file_builder_t().frame(a).frame(a).frame(a).bytes(), 2);
    EXPECT_EQ(visitor.frames.size(), 2u);
    EXPECT_EQ(visitor.consumed, (std::vector<std::uint64_t> {6, 12}));
}

TEST(count_data_files, counts_up_to_the_first_missing_empty_or_irregular_file)
{
    struct case_t {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> folders;
        std::uint32_t expected;
    };
    const std::vector<case_t> cases = {
        {"none", {}, {}, 0},
        {"one", {{"0000000000", "x"}}, {}, 1},
        {"gap after the first", {{"0000000000", "x"}, {"0000000002", "x"}}, {}, 1},
        {"empty first", {{"0000000000", ""}, {"0000000001", "x"}}, {}, 0},
        {"three, then an empty one", {{"0000000000", "x"}, {"0000000001", "xyz"}, {"0000000002", "x"}, {"0000000003", ""}},
         {}, 3},
        {"folder in place of a file", {{"0000000000", "x"}, {"0000000002", "x"}}, {"0000000001"}, 1},
        {"name without the leading zeros", {{"0", "x"}}, {}, 0},
    };
    for (const case_t& c : cases) {
        test::capture_folder_writer_t folder;
        for (const auto& [name, bytes] : c.files) {
            folder.write(name, bytes);
        }
        for (const std::string& name : c.folders) {
            boost::filesystem::create_directory(folder.root() / name);
        }
        EXPECT_EQ(count_data_files(data_mapping_set_t(folder.root())), c.expected) << c.name;
    }
}

/// Records what reaches the progress consumer, and cancels after a given number of updates.
struct recording_progress_t final : progress_monitor_t<zqcformat_progress_step_t> {
    std::vector<std::string> reports;
    cancellation_predicate_t* cancel_on = nullptr;
    std::size_t cancel_after = SIZE_MAX;

    void update_step(zqcformat_progress_step_t step, std::uint64_t done, std::uint64_t total) override
    {
        reports.push_back("step " + std::to_string(static_cast<int>(step)) + " " + std::to_string(done) + "/"
                          + std::to_string(total));
    }
    void update(std::uint64_t done, std::uint64_t total) override
    {
        reports.push_back(std::to_string(done) + "/" + std::to_string(total));
        if (cancel_on != nullptr && reports.size() >= cancel_after) {
            cancel_on->cancel();
        }
    }
};

struct run_t {
    test::capture_folder_writer_t folder;
    pass_one::testing::pass_one_fixture_t pass_one;
    recording_progress_t progress;
    cancellation_predicate_t cancelled;

    bool run(std::uint32_t files)
    {
        data_mapping_set_t data_files(folder.root());
        return run_pass_one(pass_one.decoder, data_files, files, progress, cancelled);
    }
};

test::frame_t metadata_frame(const std::string& text)
{
    return test::metadata_frame({{0, text}});
}

TEST(run_pass_one, decodes_every_file_in_order_and_reports_its_progress)
{
    run_t r;
    test::data_file_builder_t first;
    first.frame(metadata_frame("a")).frame(test::raw_frame("")).frame(metadata_frame("b"));
    r.folder.write("0000000000", first.bytes());
    r.folder.write("0000000001", test::data_file_builder_t().frame(metadata_frame("c")).raw("xy").bytes());

    EXPECT_TRUE(r.run(2));
    const analysis::capture_metadata_entries_t expected = {{0, 0, "a"}, {0, 0, "b"}, {0, 0, "c"}};
    EXPECT_EQ(r.pass_one.record.metadata, expected);
    EXPECT_EQ(r.progress.reports, (std::vector<std::string> {"step 1 0/2", "8/20", "12/20", "20/20", "step 1 1/2",
                                                              "8/10", "step 1 2/2"}));
}

TEST(run_pass_one, stops_after_the_frame_that_saw_the_cancellation)
{
    run_t r;
    r.folder.write("0000000000",
                   test::data_file_builder_t().frame(metadata_frame("a")).frame(metadata_frame("b")).bytes());
    r.folder.write("0000000001", test::data_file_builder_t().frame(metadata_frame("c")).bytes());
    r.progress.cancel_on = &r.cancelled;
    r.progress.cancel_after = 2;

    EXPECT_FALSE(r.run(2));
    const analysis::capture_metadata_entries_t expected = {{0, 0, "a"}};
    EXPECT_EQ(r.pass_one.record.metadata, expected);
    EXPECT_EQ(r.progress.reports, (std::vector<std::string> {"step 1 0/2", "8/16"}));
}

TEST(run_pass_one, ends_at_the_first_malformed_frame)
{
    run_t r;
    r.folder.write("0000000000", test::data_file_builder_t()
                                     .frame(metadata_frame("a"))
                                     .frame(test::raw_frame("\x02"))
                                     .frame(metadata_frame("b"))
                                     .bytes());
    expect_codec_error([&] { r.run(1); }, codec_error_t::invalid_capture_frame_id, "Invalid capture frame id received");
    const analysis::capture_metadata_entries_t expected = {{0, 0, "a"}};
    EXPECT_EQ(r.pass_one.record.metadata, expected);
}

}
}
