/*
 * Passes several kinds of path to a function that hands a file's bytes to a callback. Regular
 * files, also empty or reached through a link, must deliver their contents; a folder, a FIFO and a
 * missing path must throw.
 */
#include "core/filesystem/view_regular_file.hpp"

#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>

namespace corvane::filesystem {
namespace {

TEST(view_regular_file, hands_over_a_regular_files_bytes_and_refuses_the_rest_without_waiting)
{
    test::scratch_directory_t dir;
    dir.write("image", "image bytes");
    dir.write("empty", "");
    boost::filesystem::create_symlink(dir.path() / "image", dir.path() / "link");
    dir.make_directory("folder");
    // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so such
    // an open would hang the test.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    struct case_t {
        std::string name;
        /// The bytes seen; none when it is refused.
        std::optional<std::string> seen;
    };
    for (const case_t& c : {case_t {"image", "image bytes"}, case_t {"empty", ""}, case_t {"link", "image bytes"},
                            case_t {"folder", std::nullopt}, case_t {"fifo", std::nullopt},
                            case_t {"missing", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        // Starts without a value, so for a refused path the last comparison also proves that the
        // callback never ran. An empty file must still call it, giving "" and not none.
        std::optional<std::string> seen;
        const auto use = [&](std::span<const std::byte> bytes) {
            seen = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        };
        if (c.seen) {
            view_regular_file(dir.path() / c.name, use);
        }
        else {
            EXPECT_THROW(view_regular_file(dir.path() / c.name, use), boost::filesystem::filesystem_error);
        }
        EXPECT_EQ(seen, c.seen);
    }
}

}
}
