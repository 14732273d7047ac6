#include "zqcformat/pass_one/page_prefetcher.hpp"

#include "core/mapped_file.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace corvane::zqcformat::capture::perfprotocol {
namespace {

std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131) % 251);
    }
    return bytes;
}

// A mapped file and memory about to be written, each over several pieces and starting off a
// page boundary: every byte queued is done, and none of them changed.
TEST(page_prefetcher, maps_every_queued_byte_and_changes_none)
{
    const boost::filesystem::path path = boost::filesystem::temp_directory_path()
                                         / boost::filesystem::unique_path("prefetch-%%%%-%%%%");
    const std::string written = pattern((std::size_t{9} << 20) + 123);
    {
        std::ofstream file(path.string(), std::ios::binary);
        file.write(written.data(), static_cast<std::streamsize>(written.size()));
    }
    {
        const mapped_file_t mapping(path, __FILE__, __LINE__);
        std::vector<std::byte> memory((std::size_t{5} << 20) + 777, std::byte {0x5a});
        page_prefetcher_t prefetcher;
        prefetcher.add(mapping.bytes().subspan(17));
        prefetcher.add_writable(std::span(memory).subspan(3));
        prefetcher.add({});
        prefetcher.wait_idle();
        EXPECT_EQ(prefetcher.bytes_done(), written.size() - 17 + memory.size() - 3);
        EXPECT_EQ(std::string(mapping.data(), mapping.size()), written);
        EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](std::byte b) { return b == std::byte {0x5a}; }));
    }
    boost::filesystem::remove(path);
}

/// How many of the pages of [at, at + size) are in memory.
std::size_t resident_pages(void* at, std::size_t size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> states((size + page - 1) / page);
    EXPECT_EQ(mincore(at, size, states.data()), 0);
    return static_cast<std::size_t>(std::count_if(states.begin(), states.end(), [](unsigned char s) { return (s & 1) != 0; }));
}

// Memory never touched gets its pages from the prefetcher's thread: after it, all of them are
// in memory, though nothing here wrote them.
TEST(page_prefetcher, brings_the_pages_of_untouched_memory_in)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = std::size_t{9} << 20;
    void* const memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
#ifdef MADV_POPULATE_WRITE
    const bool supported = madvise(memory, page, MADV_POPULATE_WRITE) == 0;
#else
    const bool supported = false;
#endif
    if (!supported) {
        munmap(memory, size);
        GTEST_SKIP() << "the system cannot map pages ahead";
    }
    EXPECT_LE(resident_pages(memory, size), 1u);
    {
        page_prefetcher_t prefetcher;
        prefetcher.add_writable(std::span(static_cast<std::byte*>(memory), size));
        prefetcher.wait_idle();
        EXPECT_EQ(resident_pages(memory, size), size / page);
    }
    munmap(memory, size);
}

}
}
