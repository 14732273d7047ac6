/*
 * Maps scratch files into memory and checks the bytes seen, how copies share one mapping, how
 * relative paths resolve and what a failed mapping reports. The failure cases go through one
 * helper that turns the expected exception into its message, so the tests compare plain text. Each
 * test declares its scratch directory first, so that object is destroyed after the mappings made
 * from it.
 */
#include "core/mapped_file.hpp"

#include "test_support/scratch_directory.hpp"
#include "test_support/working_directory_guard.hpp"

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ios>
#include <memory>
#include <string>

namespace corvane {
namespace {

std::string mapping_failure(const boost::filesystem::path& path)
{
    try {
        // The fixed file and line come back at the end of the message as
        // "modules/x/src/reader.cpp:42", so the expected text does not depend on where this helper
        // stands.
        const mapped_file_t file(path, "modules/x/src/reader.cpp", 42);
        ADD_FAILURE() << "mapped " << path << " of size " << file.size();
    }
    catch (const std::ios_base::failure& e) {
        return e.what();
    }
    // Reached only when the mapping succeeded. The failure is already recorded, and the empty text
    // also fails the callers' own checks.
    return {};
}

TEST(mapped_file, maps_the_whole_file_read_only)
{
    const test::scratch_directory_t dir;
    // The explicit length keeps the NUL in the middle: 4 + 1 + 4 = 9 bytes, then 10000 more. Built
    // without it, the first part would end after "head".
    const std::string contents = std::string("head\0tail", 9) + std::string(10000, 'z');
    const auto path = dir.write("data.bin", contents);

    const mapped_file_t file(path, __FILE__, __LINE__);
    ASSERT_EQ(file.size(), contents.size());
    EXPECT_EQ(std::string(file.data(), file.size()), contents);
    EXPECT_EQ(file.bytes().size(), contents.size());
    EXPECT_EQ(static_cast<const void*>(file.bytes().data()), static_cast<const void*>(file.data()));
}

TEST(mapped_file, copies_share_the_mapping_which_outlives_the_original)
{
    const test::scratch_directory_t dir;
    const auto path = dir.write("data.bin", "abcdef");
    auto original = std::make_unique<mapped_file_t>(path, __FILE__, __LINE__);
    const mapped_file_t copy = *original;
    EXPECT_EQ(copy.data(), original->data());
    // Destroys the first object before the copy is read, so the copy alone must keep the bytes
    // mapped.
    original.reset();
    EXPECT_EQ(std::string(copy.data(), copy.size()), "abcdef");
}

TEST(mapped_file, relative_path_is_resolved_against_the_working_directory)
{
    const test::scratch_directory_t dir;
    dir.write("sub/rel.bin", "relative");
    const test::working_directory_guard_t cwd(dir.path());

    const mapped_file_t file("sub/rel.bin", __FILE__, __LINE__);
    EXPECT_EQ(std::string(file.data(), file.size()), "relative");

    // The message shows the path as given, not its resolved form.
    const std::string message = mapping_failure("sub/missing.bin");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(message.rfind("Failed to mmap file sub/missing.bin due to ", 0), 0u) << message;
}

TEST(mapped_file, failures_name_the_path_the_reason_and_the_requester)
{
    const test::scratch_directory_t dir;
    const auto empty = dir.write("empty.bin", "");
    // A FIFO without a writer must fail at once instead of blocking the reader.
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct case_t {
        const char* what;
        boost::filesystem::path path;
    };
    const case_t cases[] = {
        {"missing file", dir.path() / "missing.bin"},
        {"missing folder", dir.path() / "no" / "such" / "file.bin"},
        {"empty file", empty},
        {"directory", dir.path()},
        {"fifo", fifo},
    };
    for (const auto& c : cases) {
        const std::string message = mapping_failure(c.path);
        const std::string head = "Failed to mmap file " + c.path.string() + " due to ";
        const std::string tail = " @ modules/x/src/reader.cpp:42: iostream error";
        // Strictly greater leaves at least one character for the reason, and keeps the length
        // subtractions below from wrapping around.
        ASSERT_GT(message.size(), head.size() + tail.size()) << c.what << ": " << message;
        EXPECT_EQ(message.substr(0, head.size()), head) << c.what;
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << c.what;
        // The reason is the underlying library's text, never blank.
        EXPECT_NE(message.substr(head.size(), message.size() - head.size() - tail.size()).find_first_not_of(' '),
                  std::string::npos)
            << c.what;
    }
}

TEST(mapped_file, open_refers_the_given_object_to_the_mapping)
{
    const test::scratch_directory_t dir;
    const auto path = dir.write("data.bin", "12345");
    boost::iostreams::mapped_file_source mapping;
    open_mapped_file(mapping, path, __FILE__, __LINE__);
    ASSERT_TRUE(mapping.is_open());
    EXPECT_EQ(std::string(mapping.data(), mapping.size()), "12345");

    boost::iostreams::mapped_file_source failed;
    EXPECT_THROW(open_mapped_file(failed, dir.path() / "none", __FILE__, __LINE__), std::ios_base::failure);
    EXPECT_FALSE(failed.is_open());
}

}
}
