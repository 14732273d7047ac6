#include "db/read/db_page_mmap_file.hpp"

#include "core/process_status.hpp"

#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace corvane::db::read {
namespace {

constexpr std::size_t page_bytes = 4096;

/// The byte a test file or buffer holds at `offset`: differs from page to page and is never 0,
/// so zeroed pages show.
std::byte pattern_at(std::size_t offset)
{
    return static_cast<std::byte>(1 + (offset / page_bytes + offset) % 251);
}

/// Offsets whose bytes differ from the pattern, reading every page.
std::size_t mismatches(std::span<const std::byte> bytes)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 97) {
        count += bytes[i] != pattern_at(i) ? 1 : 0;
    }
    return count;
}

TEST(db_page_mmap_file, released_pages_leave_the_resident_set_and_read_back_the_same)
{
    constexpr std::size_t file_bytes = 32u << 20;
    const test::scratch_directory_t folder;
    std::string contents(file_bytes, '\0');
    for (std::size_t i = 0; i < file_bytes; ++i) {
        contents[i] = static_cast<char>(pattern_at(i));
    }
    const auto file = db_page_mmap_file_t::open(folder.write("data.db", contents));
    contents.clear();
    contents.shrink_to_fit();

    const std::uint64_t before = process_status_kib("RssFile");
    ASSERT_EQ(mismatches(file->bytes()), 0u);
    const std::uint64_t read = process_status_kib("RssFile");
    ASSERT_GE(read, before + (file_bytes >> 10) * 3 / 4) << "the test needs the file's pages mapped";

    file->release_resident_pages();
    EXPECT_LE(process_status_kib("RssFile"), read - (file_bytes >> 10) * 3 / 4);
    EXPECT_EQ(mismatches(file->bytes()), 0u);
}

TEST(db_page_mmap_file, bytes_held_in_memory_are_not_released)
{
    // Whole aligned pages: advice to drop them would take effect, and zero them.
    constexpr std::size_t bytes = 16 * page_bytes;
    const std::shared_ptr<void> memory(std::aligned_alloc(page_bytes, bytes), std::free);
    ASSERT_NE(memory, nullptr);
    auto* first = static_cast<std::byte*>(memory.get());
    for (std::size_t i = 0; i < bytes; ++i) {
        first[i] = pattern_at(i);
    }
    const db_page_mmap_file_t file(memory, std::span<const std::byte>(first, bytes));

    file.release_resident_pages();
    EXPECT_EQ(mismatches(file.bytes()), 0u);
}

}
}
