/*
 * Exercises the life of a temporary directory that removes its tree when destroyed: creation,
 * failure, removal and moves of ownership. Two tests point TMPDIR at a scratch folder, so that
 * what is created or left behind can be checked there. The others keep a copy of the path and look
 * at it once its owner is destroyed or assigned to.
 */
#include "core/zip/temporary_directory.hpp"

#include "core/assertion_failure.hpp"

#include "test_support/scoped_environment_variable.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <system_error>
#include <utility>

namespace corvane::zip {
namespace {

namespace fs = boost::filesystem;

TEST(temporary_directory, is_created_private_and_unique_in_the_temporary_folder)
{
    const test::scratch_directory_t root;
    const test::scoped_environment_variable_t tmpdir("TMPDIR", root.path().string());

    const auto a = temporary_directory_t::create("unzip-");
    const auto b = temporary_directory_t::create("unzip-");
    EXPECT_NE(a.path(), b.path());
    for (const auto* dir : {&a, &b}) {
        EXPECT_EQ(dir->path().parent_path(), root.path());
        EXPECT_EQ(dir->path().filename().string().rfind("unzip-", 0), 0u) << dir->path();
        struct stat status {};
        // lstat does not follow links, so a symlink in the directory's place would fail the
        // S_ISDIR check.
        ASSERT_EQ(::lstat(dir->path().c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        // The mask 07777 keeps the setuid, setgid and sticky bits beside the permissions, so none
        // of those may be set either.
        EXPECT_EQ(status.st_mode & 07777, 0700u) << dir->path();
        EXPECT_TRUE(fs::is_empty(dir->path()));
    }
}

TEST(temporary_directory, creation_failure_and_bad_prefix_throw)
{
    const test::scratch_directory_t root;
    const test::scoped_environment_variable_t tmpdir("TMPDIR", (root.path() / "missing").string());
    EXPECT_THROW(temporary_directory_t::create(), std::system_error);
    const test::scoped_environment_variable_t fixed("TMPDIR", root.path().string());
    EXPECT_THROW(temporary_directory_t::create("../escape-"), assertion_failure_t);
    // Covers both calls: neither the failed creation nor the refused prefix may leave an entry
    // here.
    EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(temporary_directory, destruction_removes_the_tree_but_not_what_links_point_to)
{
    const test::scratch_directory_t outside;
    const auto precious = outside.write("folder/precious.so", "keep");
    fs::path path;
    {
        const auto dir = temporary_directory_t::create();
        path = dir.path();
        fs::create_directories(path / "lib" / "aarch64");
        fs::ofstream(path / "lib" / "aarch64" / "libx.so") << "extracted";
        // A removal that followed this link would delete the outside folder's contents; only the
        // link itself may go.
        fs::create_directory_symlink(outside.path() / "folder", path / "lib" / "escape");
        fs::create_symlink(precious, path / "file-link");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(fs::exists(precious));
}

TEST(temporary_directory, tree_already_gone_is_destroyed_quietly)
{
    fs::path path;
    // The directory object is destroyed at the end of the block, inside the checked statement,
    // when its tree no longer exists.
    EXPECT_NO_THROW({
        const auto dir = temporary_directory_t::create();
        path = dir.path();
        fs::remove_all(path);
    });
    EXPECT_FALSE(fs::exists(path));
}

TEST(temporary_directory, moving_transfers_ownership)
{
    auto first = temporary_directory_t::create();
    const fs::path path = first.path();
    {
        temporary_directory_t second = std::move(first);
        EXPECT_EQ(second.path(), path);
        // The source gives up its path, so the end of this scope removes the directory through the
        // new owner while the source is still alive.
        EXPECT_TRUE(first.path().empty());
    }
    EXPECT_FALSE(fs::exists(path));

    auto third = temporary_directory_t::create();
    auto fourth = temporary_directory_t::create();
    const fs::path replaced = third.path();
    third = std::move(fourth);
    // Assignment has to remove the directory held before, since nothing owns it afterwards.
    EXPECT_FALSE(fs::exists(replaced));
    EXPECT_TRUE(fs::is_directory(third.path()));
}

}
}
