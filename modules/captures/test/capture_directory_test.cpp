/*
 * Checks the paths that capture_directory_t derives from a capture root, and how it normalizes
 * that root. Real temporary folders are used because links and dot segments have to be resolved
 * against the file system.
 */
#include "captures/capture_directory.hpp"

#include "test_support/capture_folder_writer.hpp"
#include "test_support/working_directory_guard.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <string>

namespace corvane::analysis {
namespace {

TEST(capture_directory, names_every_place_below_the_root)
{
    test::capture_folder_writer_t folder;
    const auto cap = folder.make_directory("cap");
    const capture_directory_t d(cap);
    EXPECT_EQ(d.root, cap);
    EXPECT_EQ(d.db, cap / "db");
    EXPECT_EQ(d.index_db, cap / "db" / "index.db");
    EXPECT_EQ(d.data_db, cap / "db" / "data.db");
    EXPECT_EQ(d.images, cap / "images");
    EXPECT_EQ(d.jitdumps, cap / "jitdumps");
    EXPECT_EQ(d.debug_files, cap / "images" / "debug-files");
    // Path equality compares element by element and would miss a doubled separator, so the text is
    // compared too.
    EXPECT_EQ(d.db.string(), cap.string() + "/db");
    // Building the record creates nothing.
    EXPECT_FALSE(boost::filesystem::exists(d.db));
    EXPECT_FALSE(boost::filesystem::exists(d.images));
}

TEST(capture_directory, root_is_the_canonical_absolute_path)
{
    test::capture_folder_writer_t folder;
    const auto cap = folder.make_directory("data/cap");
    // This folder exists so that the cases with data/x/.. step back out of a real directory.
    folder.make_directory("data/x");
    boost::filesystem::create_directory_symlink(cap, folder.root() / "link");
    // The relative cases resolve against the working directory, so it has to be the test folder
    // before any record is built.
    const test::working_directory_guard_t cwd(folder.root());

    struct case_t {
        std::string given;
        boost::filesystem::path root;
    };
    const case_t cases[] = {
        {"data/cap", cap},
        {"data/x/../cap/", cap},
        {"./data/cap/.", cap},
        {"link", cap},
        {"link/", cap},
        {(folder.root() / "data/x/../cap/").string(), cap},
        // A tail that does not exist is appended, dots resolved, without a trailing separator.
        {"missing/a/../b/", folder.root() / "missing" / "b"},
    };
    for (const auto& c : cases) {
        const capture_directory_t d(c.given);
        EXPECT_EQ(d.root.string(), c.root.string()) << c.given;
        // A path derived from the root shows that the members are built from the resolved root and
        // not from the text given.
        EXPECT_EQ(d.debug_files.string(), c.root.string() + "/images/debug-files") << c.given;
    }
}

}
}
