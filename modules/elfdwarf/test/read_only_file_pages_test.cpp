/*
 * Writes a known pattern to a scratch file, maps it, releases its pages and checks that the
 * mapping still reads the same. The same call on a heap buffer must change nothing.
 */
#include "read_only_file_pages.hpp"

#include "core/mapped_file.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <vector>

namespace corvane::elfdwarf::detail {
namespace {

// Repeats every 251 bytes (7, 138, 18, ...), a length that does not divide a page, so neighbouring
// pages differ and a page read back from the wrong place would show.
std::vector<std::byte> pattern(std::size_t size)
{
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::byte>((i * 131 + 7) % 251);
    }
    return bytes;
}

TEST(read_only_file_pages, released_pages_of_a_mapped_file_read_back_unchanged_and_other_memory_is_left_alone)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // The extra 123 bytes leave the last page only partly filled by the file.
    const std::vector<std::byte> expected = pattern(8 * page + 123);
    corvane::test::scratch_directory_t scratch;
    const boost::filesystem::path path = scratch / "image";
    {
        // The enclosing block closes the stream, so every byte has reached the file before it is
        // mapped.
        std::ofstream out(path.string(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(expected.data()), static_cast<std::streamsize>(expected.size()));
    }
    const mapped_file_t mapping(path, __FILE__, __LINE__);
    const std::span<const std::byte> mapped = mapping.bytes();
    // Stops the test on a mismatch, since the comparison below reads as many expected bytes as are
    // mapped.
    ASSERT_EQ(mapped.size(), expected.size());
    const read_only_file_pages_t pages(mapped);
    // A part that starts and ends inside pages, and the whole.
    pages.release(mapped.subspan(page / 2, 5 * page));
    pages.release(mapped);
    EXPECT_TRUE(std::equal(mapped.begin(), mapped.end(), expected.begin()));

    // Heap bytes would read back as zeros if their pages were let go.
    std::vector<std::byte> heap = expected;
    const read_only_file_pages_t heap_pages(heap);
    heap_pages.release(heap);
    EXPECT_EQ(heap, expected);
}

}
}
