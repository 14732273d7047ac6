/*
 * Exercises make_real_folder and is_real_folder on a path that may hold nothing, a folder, a link,
 * a FIFO or a file. After a successful call a real folder stands at the path, and the return value
 * tells whether something else had to give way. Link targets live in a second scratch directory
 * whose snapshot is compared before and after. Further tests race several threads on one link and
 * check the exception for a folder that cannot be created.
 */
#include "core/filesystem/real_folder.hpp"

#include "test_support/folder_snapshot.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::filesystem {
namespace {

namespace fs = boost::filesystem;

TEST(make_real_folder, replaces_whatever_is_no_folder_without_following_it)
{
    struct case_t {
        std::string name;
        std::function<void(const fs::path& at, const fs::path& outside)> make;
        // The expected return value of make_real_folder. It is false for "missing" too: creating a
        // folder where nothing stood replaces nothing.
        bool replaced;
    };
    const std::vector<case_t> cases = {
        {"missing", [](const fs::path&, const fs::path&) {}, false},
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, false},
        {"a link to a folder elsewhere",
         [](const fs::path& at, const fs::path& outside) { fs::create_directory_symlink(outside / "folder", at); }, true},
        {"a link to a file elsewhere",
         [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "file.txt", at); }, true},
        {"a dangling link", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "gone", at); },
         true},
        {"a link to itself", [](const fs::path& at, const fs::path&) { fs::create_symlink(at, at); }, true},
        {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_TRUE(test::make_fifo(at)); }, true},
        {"a file", [](const fs::path& at, const fs::path&) { fs::ofstream(at) << "x"; }, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const test::scratch_directory_t dir;
        const test::scratch_directory_t outside;
        outside.write("folder/inner.txt", "keep");
        outside.write("file.txt", "keep too");
        const auto before = test::folder_snapshot(outside.path());
        const fs::path at = dir.path() / "report-new";
        c.make(at, outside.path());

        // A link to a folder must count as not real, so the name of the one case that starts with
        // a true folder decides the expected value.
        EXPECT_EQ(is_real_folder(at), c.name == "a folder");
        EXPECT_EQ(make_real_folder(at), c.replaced);
        EXPECT_TRUE(is_real_folder(at));
        EXPECT_TRUE(fs::is_empty(at));
        // Replacing a link must leave its target alone, so names and contents outside have to be
        // the same as before.
        EXPECT_EQ(test::folder_snapshot(outside.path()), before);
        // Once real, it stays as it is.
        dir.write("report-new/kept.txt", "k");
        // The trailing separator names the same folder. Since it is already real, the call returns
        // false and the file inside survives.
        EXPECT_FALSE(make_real_folder(dir.path() / "report-new/"));
        EXPECT_TRUE(fs::exists(at / "kept.txt"));
    }
}

TEST(make_real_folder, threads_replacing_one_link_at_once_see_it_replaced_once)
{
    const test::scratch_directory_t dir;
    const test::scratch_directory_t outside;
    const fs::path at = dir.path() / "report-new";
    for (int round = 0; round < 20; ++round) {
        // Clears the folder left by the previous round. In the first round nothing is there, which
        // fs::remove does not treat as an error.
        fs::remove(at);
        fs::create_directory_symlink(outside.path(), at);
        // One int per thread: the threads write to separate elements, so they need no lock, and
        // the sum is read only after the joins. A vector of bool would not do, as its elements can
        // share a byte.
        std::vector<int> replaced(4, 0);
        std::vector<std::thread> threads;
        for (auto& flag : replaced) {
            // An exception leaving a thread function ends the program, so a thread that loses the
            // race must return false and not throw.
            threads.emplace_back([&at, &flag] { flag = make_real_folder(at) ? 1 : 0; });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // Whichever thread wins, the four results must add up to 1: one thread reports the
        // replacement and the other three find a real folder.
        EXPECT_EQ(replaced[0] + replaced[1] + replaced[2] + replaced[3], 1);
        EXPECT_TRUE(is_real_folder(at));
    }
}

TEST(make_real_folder, a_folder_that_cannot_be_made_is_thrown_naming_it)
{
    const test::scratch_directory_t dir;
    const fs::path at = dir.path() / "missing-parent" / "report-new";
    try {
        make_real_folder(at);
        ADD_FAILURE() << "no exception";
    }
    catch (const fs::filesystem_error& e) {
        // The missing part is the parent, yet the exception must carry the full path that was
        // asked for.
        EXPECT_EQ(e.path1(), at);
    }
}

}
}
