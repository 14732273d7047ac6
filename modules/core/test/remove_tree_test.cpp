/*
 * Checks two ways of deleting: remove_tree takes away a path with everything below it, while
 * remove_files_in clears the entries directly inside a folder but keeps its subfolders. Both
 * return a value that tests false when there was no error, and a missing path counts as none. The
 * tests place links to a second scratch directory and then check that what they point to is still
 * there.
 */
#include "core/filesystem/remove_tree.hpp"

#include "test_support/folder_snapshot.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace corvane::filesystem {
namespace {

namespace fs = boost::filesystem;

TEST(remove_tree, removes_nested_folders_and_files)
{
    const test::scratch_directory_t dir;
    const auto root = dir.path() / "tree";
    dir.write("tree/a.txt", "a");
    dir.write("tree/sub/b.txt", "b");
    dir.write("tree/sub/deeper/c.txt", "c");
    // Folders without any file in them must go as well.
    fs::create_directories(root / "empty" / "folders");
    dir.write("keep.txt", "stays");

    EXPECT_FALSE(remove_tree(root));
    // symlink_status looks at the entry itself. A plain exists would follow a link and report a
    // dangling one as gone although it was still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_TRUE(fs::exists(dir.path() / "keep.txt"));
}

TEST(remove_tree, never_follows_symbolic_links)
{
    const test::scratch_directory_t dir;
    const test::scratch_directory_t outside;
    const auto target_file = outside.write("precious.txt", "keep me");
    const auto target_dir = outside.path() / "folder";
    outside.write("folder/inner.txt", "keep me too");
    const auto root = dir.path() / "tree";
    dir.write("tree/sub/x.txt", "x");
    // Links sit at the top and one level down, to folders and to a file, so each depth and kind
    // has to be removed as an entry and not entered.
    fs::create_directory_symlink(target_dir, root / "dir-link");
    fs::create_directory_symlink(target_dir, root / "sub" / "nested-dir-link");
    fs::create_symlink(target_file, root / "file-link");
    // The target is never created, so a removal that resolved the link first would find nothing.
    fs::create_symlink(root / "nowhere", root / "dangling");

    EXPECT_FALSE(remove_tree(root));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_TRUE(fs::exists(target_file));
    EXPECT_TRUE(fs::exists(target_dir / "inner.txt"));
}

TEST(remove_tree, a_root_that_is_a_link_loses_only_the_link)
{
    const test::scratch_directory_t dir;
    const test::scratch_directory_t outside;
    const auto inner = outside.write("folder/inner.txt", "keep");
    // With a trailing separator the system would resolve the link; the link must still be
    // all that goes.
    for (const char* given : {"link", "link/", "link//"}) {
        // Created anew for each spelling, because the previous round removed it.
        const auto link = dir.path() / "link";
        fs::create_directory_symlink(outside.path() / "folder", link);

        // The path is joined as text so that the trailing separators arrive as written, for
        // example "link//".
        EXPECT_FALSE(remove_tree(dir.path().string() + "/" + given)) << given;
        // Asked without a trailing separator, so that the status is that of the link and not of
        // the folder behind it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << given;
        EXPECT_TRUE(fs::exists(inner)) << given;
    }
}

TEST(remove_tree, missing_root_is_no_error_and_a_plain_file_is_removed)
{
    const test::scratch_directory_t dir;
    EXPECT_FALSE(remove_tree(dir.path() / "missing"));
    const auto file = dir.write("file.txt", "x");
    EXPECT_FALSE(remove_tree(file));
    EXPECT_FALSE(fs::exists(file));
}


TEST(remove_files_in, removes_files_links_and_fifos_but_keeps_folders_and_what_links_point_to)
{
    const test::scratch_directory_t dir;
    const test::scratch_directory_t outside;
    outside.write("precious.txt", "keep me");
    outside.write("folder/inner.txt", "keep me too");
    const auto before = test::folder_snapshot(outside.path());
    const auto folder = dir.path() / "image";
    // The same file name is used at two depths: the one directly in image must go, the one in
    // lib/member.so must stay.
    dir.write("image/functions.bin", "old");
    dir.write("image/lib/member.so/functions.bin", "member");
    fs::create_symlink(outside.path() / "precious.txt", folder / "inlines.xml");
    fs::create_directory_symlink(outside.path() / "folder", folder / "linked-folder");
    // A link to itself cannot be resolved, so it can only be removed as an entry.
    fs::create_symlink(folder / "loop", folder / "loop");
    ASSERT_TRUE(test::make_fifo(folder / "sources.xml"));

    EXPECT_FALSE(remove_files_in(folder));
    // The snapshot maps a relative path to "folder" or to "file " plus the contents. Only the
    // subfolders and the nested file with "member" remain; the direct file, the three links and
    // the FIFO are gone.
    EXPECT_EQ(test::folder_snapshot(folder),
              (std::map<std::string, std::string>{{"lib", "folder"},
                                                  {"lib/member.so", "folder"},
                                                  {"lib/member.so/functions.bin", "file member"}}));
    EXPECT_EQ(test::folder_snapshot(outside.path()), before);
    EXPECT_FALSE(remove_files_in(dir.path() / "missing"));
}

TEST(remove_files_in, a_folder_that_is_a_link_is_not_entered)
{
    const test::scratch_directory_t dir;
    const test::scratch_directory_t outside;
    outside.write("precious.txt", "keep me");
    fs::create_directory_symlink(outside.path(), dir.path() / "image");
    // Here the folder itself is a link: the call must report an error and delete nothing behind
    // it. remove_tree differs, as it removes such a link and reports no error.
    EXPECT_TRUE(remove_files_in(dir.path() / "image"));
    EXPECT_TRUE(fs::exists(outside.path() / "precious.txt"));
}

}
}
