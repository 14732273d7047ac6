/*
 * Checks the listing of the regular files in a folder, which maps file names to paths. The strict
 * list_regular_files gives an empty listing for something that is not a folder but throws when a
 * folder cannot be examined. list_regular_files_or_warn logs such trouble instead and returns
 * whatever it could list, so its tests attach a recording sink first and inspect both the result
 * and the records.
 */
#include "core/filesystem/list_regular_files.hpp"

#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace corvane::filesystem {
namespace {

// Keeps the iteration order of the listing, so comparing the vectors checks the order as well as
// the content.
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
    // The target lives in a separate folder, so link.bin can be listed only because the link is
    // followed to a non-empty regular file.
    const auto outside = elsewhere.write("target.bin", "via link");
    boost::filesystem::create_symlink(outside, dir.path() / "link.bin");
    boost::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling.bin");
    boost::filesystem::create_directory_symlink(dir.path() / "sub", dir.path() / "dirlink");

    const auto listing = list_regular_files(dir.path());
    // A link appears under its own name and path, not those of its target. The empty file, the
    // nested file, the dangling link and the link to a folder are left out without an exception.
    const std::vector<std::pair<std::string, boost::filesystem::path>> expected = {
        {"data.bin", data},
        {"link.bin", dir.path() / "link.bin"},
    };
    EXPECT_EQ(entries_of(listing), expected);
}

TEST(list_regular_files, names_differing_in_case_are_ordered_by_byte_value)
{
    const test::scratch_directory_t dir;
    // The last-sorting name is a two-byte UTF-8 letter starting with 0xC3. It comes after "b"
    // (0x62) only if bytes compare as unsigned; as signed values it would come first. "_" (0x5F)
    // falls between the upper-case and lower-case letters, which an order ignoring case would not
    // give.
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

TEST(list_regular_files, an_entry_that_cannot_be_examined_is_skipped_with_a_warning_and_the_rest_is_listed)
{
    const test::scratch_directory_t dir;
    const auto data = dir.write("data.bin", "payload");
    // The two links point at each other and "self" at itself, so following them fails with a loop
    // error rather than "not found". That is why they are reported, unlike a dangling link. A link
    // can be created before its target exists.
    boost::filesystem::create_symlink(dir.path() / "l2", dir.path() / "l1");
    boost::filesystem::create_symlink(dir.path() / "l1", dir.path() / "l2");
    boost::filesystem::create_symlink(dir.path() / "self", dir.path() / "self");

    test::recording_log_sink_t sink{logging::log_level_t::debug};
    const auto listing = list_regular_files_or_warn(dir.path());
    const std::vector<std::pair<std::string, boost::filesystem::path>> expected = {{"data.bin", data}};
    EXPECT_EQ(entries_of(listing), expected);
    std::vector<std::string> warned;
    for (const auto& record : sink.records) {
        // The level is error even though the text begins with "WARNING", and no record of another
        // level is accepted.
        EXPECT_EQ(record.level, logging::log_level_t::error);
        for (const char* name : {"l1", "l2", "self"}) {
            // Requiring position 0 and the closing quote ties the record to exactly this entry.
            if (record.message.find("WARNING: Skipping \"" + (dir.path() / name).string() + "\"") == 0) {
                warned.push_back(name);
            }
        }
    }
    // A folder is read in no fixed order, so the names are sorted before the comparison.
    std::sort(warned.begin(), warned.end());
    EXPECT_EQ(warned, (std::vector<std::string>{"l1", "l2", "self"})) << testing::PrintToString(sink.messages());
}

TEST(list_regular_files, a_folder_that_cannot_be_listed_is_empty_with_a_warning_naming_it)
{
    test::scratch_directory_t scratch;
    // A name the system refuses to look up, and, when not running as root, a folder without
    // permissions (root lists any folder).
    std::vector<boost::filesystem::path> folders = {scratch.path() / std::string(5000, 'x')};
    const auto locked = scratch.path() / "images";
    boost::filesystem::create_directory(locked);
    boost::filesystem::permissions(locked, boost::filesystem::no_perms);
    if (::geteuid() != 0) {
        folders.push_back(locked);
    }
    for (const auto& folder : folders) {
        EXPECT_ANY_THROW(list_regular_files(folder));
        // Created after the strict call and anew for each folder, so the single record expected
        // below comes from this one call.
        test::recording_log_sink_t sink{logging::log_level_t::debug};
        EXPECT_TRUE(list_regular_files_or_warn(folder).empty());
        ASSERT_EQ(sink.records.size(), 1u);
        EXPECT_EQ(sink.records[0].level, logging::log_level_t::warning);
        EXPECT_NE(sink.records[0].message.find(folder.filename().string()), std::string::npos);
    }
    // Gives the owner access again, so that the scratch tree can be read and removed.
    boost::filesystem::permissions(locked, boost::filesystem::owner_all);
}

}
}
