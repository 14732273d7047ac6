/*
 * Checks that folder_handle_t opens a real folder but throws filesystem_error for a link, a plain
 * file or a missing name, and that an open handle stays with its folder when names change.
 * Children are opened through a parent handle, and holds_itself_as asks whether a name in that
 * parent still leads to the very folder the handle holds.
 */
#include "core/filesystem/folder_handle.hpp"

#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace corvane::filesystem {
namespace {

TEST(folder_handle, a_link_in_the_folders_place_is_refused_and_never_followed)
{
    test::scratch_directory_t dir;
    const auto real = dir.make_directory("real");
    boost::filesystem::create_directory_symlink(real, dir.path() / "link");
    dir.write("file", "x");
    struct case_t {
        std::string name;
        bool opens;
    };
    // Each name is tried both by full path and as a child of an open parent, so the two ways of
    // opening must agree.
    for (const case_t& c : {case_t {"real", true}, case_t {"link", false}, case_t {"file", false}, case_t {"missing", false}}) {
        SCOPED_TRACE(c.name);
        if (c.opens) {
            EXPECT_EQ(folder_handle_t::open(dir.path() / c.name).path(), dir.path() / c.name);
            EXPECT_EQ(folder_handle_t::open(dir.path()).open_child(c.name).path(), dir.path() / c.name);
        }
        else {
            EXPECT_THROW(folder_handle_t::open(dir.path() / c.name), boost::filesystem::filesystem_error);
            EXPECT_THROW(folder_handle_t::open(dir.path()).open_child(c.name), boost::filesystem::filesystem_error);
        }
    }
    // A trailing separator does not make the system resolve the link.
    EXPECT_THROW(folder_handle_t::open(dir.path().string() + "/link/"), boost::filesystem::filesystem_error);
}

TEST(folder_handle, stays_the_folder_opened_when_another_takes_its_name)
{
    test::scratch_directory_t dir;
    const folder_handle_t parent = folder_handle_t::open(dir.path());
    dir.make_directory("staging");
    const folder_handle_t staging = parent.open_child("staging");
    EXPECT_TRUE(staging.holds_itself_as(parent, "staging"));

    boost::filesystem::rename(dir.path() / "staging", dir.path() / "moved");
    // The argument is evaluated first, so "elsewhere" exists before a link to it takes the old
    // name.
    boost::filesystem::create_directory_symlink(dir.make_directory("elsewhere"), dir.path() / "staging");
    EXPECT_FALSE(staging.holds_itself_as(parent, "staging"));
    EXPECT_TRUE(staging.holds_itself_as(parent, "moved"));
    // What is made through it lands in the folder opened.
    const int fd = ::openat(staging.fd(), "made", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Ends the test on a failed open, so close is not called with -1.
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The file shows up under the new name and not behind the link, so the descriptor decided
    // where it was made, not the path used for opening.
    EXPECT_TRUE(boost::filesystem::exists(dir.path() / "moved" / "made"));
    EXPECT_TRUE(boost::filesystem::is_empty(dir.path() / "elsewhere"));
}

}
}
