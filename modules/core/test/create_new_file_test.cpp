/*
 * Checks that create_new_file leaves a fresh regular file at a path that something else already
 * occupies, without following a link to its target. Each case prepares the path in one scratch
 * directory and treats a second one as the outside world, whose snapshot must be the same before
 * and after. A folder in the way is different: it must survive with its contents, and the call
 * must throw a std::system_error whose text holds the full path.
 */
#include "core/filesystem/create_new_file.hpp"

#include "test_support/file_contents.hpp"
#include "test_support/folder_snapshot.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::filesystem {
namespace {

namespace fs = boost::filesystem;

TEST(create_new_file, replaces_links_fifos_and_old_files_never_writing_through_them)
{
    struct case_t {
        std::string name;
        std::function<void(const fs::path& at, const fs::path& outside)> make;
    };
    const std::vector<case_t> cases = {
        {"nothing", [](const fs::path&, const fs::path&) {}},
        {"an older file", [](const fs::path& at, const fs::path&) { fs::ofstream(at) << "an older, longer text"; }},
        {"a link to a file elsewhere",
         [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "file.txt", at); }},
        {"a dangling link", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "new.txt", at); }},
        {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_TRUE(test::make_fifo(at)); }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const test::scratch_directory_t dir;
        const test::scratch_directory_t outside;
        outside.write("file.txt", "keep");
        // Taken before the case is set up, so that anything written through a link shows up as a
        // difference. For the dangling link that would be a new.txt appearing outside.
        const auto before = test::folder_snapshot(outside.path());
        const fs::path at = dir.path() / "inlines.xml";
        c.make(at, outside.path());

        {
            // The stream closes at the end of this block; without that, the text could still sit
            // in its buffer when the contents are read back.
            std::ofstream out = create_new_file(at);
            out << "new";
        }
        // symlink_status looks at the path itself, where status would follow a link left in place
        // and accept its target.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
        EXPECT_EQ(test::contents_of(at), "new");
        EXPECT_EQ(test::folder_snapshot(outside.path()), before);
    }
}

TEST(create_new_file, a_folder_in_the_way_is_thrown_naming_the_file)
{
    const test::scratch_directory_t dir;
    dir.write("sources.xml/inner.txt", "keep");
    try {
        (void)create_new_file(dir.path() / "sources.xml");
        ADD_FAILURE() << "no exception";
    }
    catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find((dir.path() / "sources.xml").string()), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::exists(dir.path() / "sources.xml" / "inner.txt"));
}

}
}
