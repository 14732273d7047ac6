#include "core/filesystem/copy_file.hpp"

#include "test_support/file_contents.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/exception.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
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

TEST(copy_file, keeps_every_byte_and_the_source_mode)
{
    const test::scratch_directory_t dir;
    // Larger than one transfer of the read-and-write fallback, and not a multiple of a page.
    std::string contents(3 * 1024 * 1024 + 77, '\0');
    std::uint32_t state = 12345;
    for (char& c : contents) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    for (const mode_t mode : {mode_t {0755}, mode_t {0444}, mode_t {0500}}) {
        const auto from = dir.write("image-" + std::to_string(mode) + ".so", contents);
        ASSERT_EQ(::chmod(from.c_str(), mode), 0);
        const auto to = dir.path() / ("copy-" + std::to_string(mode) + ".so");

        EXPECT_TRUE(filesystem::copy_file(from, to));
        struct stat copied {};
        ASSERT_EQ(::stat(to.c_str(), &copied), 0);
        EXPECT_EQ(copied.st_mode & 07777, mode);
        EXPECT_TRUE(test::contents_of(to) == contents) << mode;
    }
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
        EXPECT_EQ(e.code(), boost::system::error_code(EEXIST, boost::system::system_category()));
        EXPECT_EQ(std::string(e.what()).rfind("boost::filesystem::copy_file: ", 0), 0u) << e.what();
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
