#include "core/filesystem/list_regular_files.hpp"

#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corvane::filesystem {
namespace {

std::vector<std::pair<std::string, boost::filesystem::path>> entries_of(const regular_file_listing_t& listing)
{
    return {listing.begin(), listing.end()};
}

TEST(list_regular_files, non_directories_give_an_empty_listing)
{
    const test::scratch_directory_t dir;
    const auto file = dir.write("file.txt", "x");
    EXPECT_TRUE(list_regular_files(file).empty());
    EXPECT_TRUE(list_regular_files(dir.path() / "missing").empty());
    EXPECT_EQ(list_regular_files(dir.path()).size(), 1u);
}

TEST(list_regular_files, lists_only_non_empty_regular_files_directly_inside)
{
    const test::scratch_directory_t dir;
    const test::scratch_directory_t elsewhere;
    dir.write("empty.bin", "");
    dir.write("sub/nested.bin", "deeper");
    const auto data = dir.write("data.bin", "payload");
    const auto outside = elsewhere.write("target.bin", "via link");
    boost::filesystem::create_symlink(outside, dir.path() / "link.bin");
    boost::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling.bin");
    boost::filesystem::create_directory_symlink(dir.path() / "sub", dir.path() / "dirlink");

    const auto listing = list_regular_files(dir.path());
    const std::vector<std::pair<std::string, boost::filesystem::path>> expected = {
        {"data.bin", data},
        {"link.bin", dir.path() / "link.bin"},
    };
    EXPECT_EQ(entries_of(listing), expected);
}

TEST(list_regular_files, names_differing_in_case_are_ordered_by_byte_value)
{
    const test::scratch_directory_t dir;
    for (const char* name : {"b", "B", "a", "A", "\xc3\xa9", "_"}) {
        dir.write(name, "1");
    }
    std::vector<std::string> names;
    for (const auto& [name, path] : list_regular_files(dir.path())) {
        EXPECT_EQ(path, dir.path() / name);
        names.push_back(name);
    }
    const std::vector<std::string> expected = {"A", "B", "_", "a", "b", "\xc3\xa9"};
    EXPECT_EQ(names, expected);
}

}
}
