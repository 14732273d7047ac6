/*
 * Checks on the real file system how an output directory is created, with each test working inside
 * its own scratch directory. Success is read from the directory that results, failure from the
 * text of the exception.
 */
#include "utils/output_directory.hpp"

#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <string>

namespace corvane::trelvis {
namespace {

// Returns "no error" when nothing was thrown, so an unexpected success shows up as a text mismatch
// in the comparison.
std::string creation_error(const boost::filesystem::path& directory)
{
    try {
        ensure_output_directory(directory);
    }
    catch (const boost::filesystem::filesystem_error& error) {
        return error.what();
    }
    return "no error";
}

TEST(output_directory, creates_one_missing_level)
{
    test::scratch_directory_t temp;
    ensure_output_directory(temp.path() / "out");
    EXPECT_TRUE(boost::filesystem::is_directory(temp.path() / "out"));
    // A directory that already exists must be accepted, so the second call may not throw.
    ensure_output_directory(temp.path() / "out");
    EXPECT_TRUE(boost::filesystem::is_directory(temp.path() / "out"));
}

TEST(output_directory, accepts_a_directory_created_meanwhile)
{
    // The state after another process created the directory between the check and the creation.
    test::scratch_directory_t temp;
    boost::filesystem::create_directory(temp.path() / "out");
    EXPECT_NO_THROW(create_output_directory_level(temp.path() / "out"));
}

TEST(output_directory, reports_what_cannot_be_created)
{
    test::scratch_directory_t temp;
    const auto missing_parent = temp.path() / "a" / "b";
    EXPECT_EQ(creation_error(missing_parent),
              "boost::filesystem::create_directory: No such file or directory: \"" + missing_parent.string() + "\"");
    // Only the last level may be created: the failed call must not leave the parent behind.
    EXPECT_FALSE(boost::filesystem::exists(temp.path() / "a"));

    const auto file = temp.path() / "file";
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // next check.
    boost::filesystem::ofstream(file) << "x";
    EXPECT_EQ(creation_error(file), "boost::filesystem::create_directory: File exists: \"" + file.string() + "\"");
}

}
}
