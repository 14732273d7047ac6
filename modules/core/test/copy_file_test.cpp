#include "core/filesystem/copy_file.hpp"

#include "test_support/file_contents.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/exception.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace corvane::filesystem {
namespace {

TEST(copy_file, copies_and_logs_both_quoted_paths)
{
    const test::scratch_directory_t dir;
    const std::string contents("bytes\0and more", 14);
    const auto from = dir.write("with \"quote\" & amp.so", contents);
    const auto to = dir.path() / "copy.so";
    const test::recording_log_sink_t sink(logging::log_level_t::info);

    EXPECT_TRUE(filesystem::copy_file(from, to));
    EXPECT_EQ(test::contents_of(to), contents);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].level, logging::log_level_t::info);
    EXPECT_EQ(sink.records[0].message, "Successfully copied \"" + dir.path().string() +
                                           "/with &\"quote&\" && amp.so\" into \"" + to.string() + "\"");
}

TEST(copy_file, existing_destination_throws_with_both_paths_and_logs_nothing)
{
    const test::scratch_directory_t dir;
    const auto from = dir.write("a.so", "new");
    const auto to = dir.write("b.so", "old");
    const test::recording_log_sink_t sink(logging::log_level_t::info);

    try {
        filesystem::copy_file(from, to);
        FAIL() << "no error";
    }
    catch (const boost::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.path1(), from);
        EXPECT_EQ(e.path2(), to);
    }
    EXPECT_EQ(test::contents_of(to), "old");
    EXPECT_TRUE(sink.records.empty());

    EXPECT_THROW(filesystem::copy_file(dir.path() / "missing.so", dir.path() / "c.so"), boost::filesystem::filesystem_error);
    EXPECT_TRUE(sink.records.empty());
}

TEST(copy_file, refuses_sources_that_are_not_regular_files)
{
    const test::scratch_directory_t dir;
    // A FIFO would block the copy, a device like /dev/zero would never end it.
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const test::recording_log_sink_t sink(logging::log_level_t::info);
    for (const boost::filesystem::path& from : {fifo, boost::filesystem::path("/dev/zero"), dir.path()}) {
        const auto to = dir.path() / "copy";
        try {
            filesystem::copy_file(from, to);
            ADD_FAILURE() << "copied " << from;
        }
        catch (const boost::filesystem::filesystem_error& e) {
            EXPECT_EQ(e.path1(), from);
            EXPECT_EQ(e.path2(), to);
        }
        EXPECT_FALSE(boost::filesystem::exists(to)) << from;
    }
    EXPECT_TRUE(sink.records.empty());
}

}
}
