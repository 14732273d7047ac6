/*
 * Checks how find_on_path turns a command name and a colon-separated search string into the path
 * of a program, or into nothing. The fixture builds one scratch tree whose folders offer "tool" in
 * different forms: plain file, folder, executable, link and dangling link. The tests join these
 * folders into search strings and compare the returned optional, covering search order, names that
 * contain separators, and empty entries.
 */
#include "core/find_on_path.hpp"

#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace corvane::process {
namespace {

class find_on_path_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.write("plain/tool", "#!/bin/sh\n", false);
        boost::filesystem::create_directories(dir.path() / "folder/tool");
        // Mode 0755 gives the folder execute bits, so a permission check alone would accept it.
        // Only a check for a regular file rules it out.
        boost::filesystem::permissions(dir.path() / "folder/tool", boost::filesystem::perms(0755));
        exec = dir.write("exec/tool", "#!/bin/sh\n", true);
        boost::filesystem::create_directories(dir.path() / "link");
        boost::filesystem::create_symlink(exec, dir.path() / "link/tool");
        boost::filesystem::create_directories(dir.path() / "dangling");
        boost::filesystem::create_symlink(dir.path() / "missing", dir.path() / "dangling/tool");
        // Makes "sub/tool" a real executable below exec, so rejecting that name cannot be
        // explained by a missing file.
        dir.write("exec/sub/tool", "#!/bin/sh\n", true);
    }

    // An empty name adds only its separator, so {"", "", "exec", ""} gives "::<dir>/exec:".
    std::string entries(std::initializer_list<const char*> names) const
    {
        std::string value;
        bool first = true;
        for (const char* name : names) {
            if (!first) {
                value += ":";
            }
            first = false;
            if (*name != '\0') {
                value += (dir.path() / name).string();
            }
        }
        return value;
    }

    test::scratch_directory_t dir;
    boost::filesystem::path exec;
};

TEST_F(find_on_path_test, takes_the_first_executable_regular_file_in_path_order)
{
    struct case_t {
        std::string path_value;
        std::optional<boost::filesystem::path> expected;
    };
    // The link case expects the path of the link itself, not of its target.
    const case_t cases[] = {
        {entries({"exec"}), exec},
        {entries({"plain", "folder", "exec"}), exec},
        {entries({"link", "exec"}), dir.path() / "link/tool"},
        {entries({"dangling", "exec"}), exec},
        {entries({"plain", "folder", "dangling"}), std::nullopt},
        {entries({"", "", "exec", ""}), exec},
        {(dir.path() / "exec").string() + "/", dir.path() / "exec/" / "tool"},
        {"", std::nullopt},
        {":", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_on_path("tool", c.path_value), c.expected) << c.path_value;
    }
}

TEST_F(find_on_path_test, never_searches_names_that_are_paths)
{
    const std::string path_value = entries({"exec"});
    // The explicit length keeps the NUL and the "x" after it. Cut at the NUL, the name would read
    // "tool", which exists in exec.
    const std::string names[] = {"", "sub/tool", "./tool", "/bin/sh", std::string("tool\0x", 6)};
    for (const auto& name : names) {
        EXPECT_EQ(find_on_path(name, path_value), std::nullopt) << name;
    }
}

TEST_F(find_on_path_test, empty_entries_do_not_mean_the_current_directory)
{
    const auto previous = boost::filesystem::current_path();
    // The working directory now holds an executable tool, so reading an empty entry as "." would
    // produce a hit. It applies to the whole process, so the results are collected first and
    // checked after it is restored.
    boost::filesystem::current_path(dir.path() / "exec");
    const auto found_empty = find_on_path("tool", "");
    const auto found_blank_entries = find_on_path("tool", "::");
    const auto found_dot = find_on_path("tool", ".");
    boost::filesystem::current_path(previous);

    EXPECT_EQ(found_empty, std::nullopt);
    EXPECT_EQ(found_blank_entries, std::nullopt);
    // An explicit "." is the user's own choice and is honoured.
    EXPECT_EQ(found_dot, boost::filesystem::path("./tool"));
}

}
}
