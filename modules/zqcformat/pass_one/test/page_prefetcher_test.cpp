#include "zqcformat/pass_one/page_prefetcher.hpp"

#include "core/mapped_file.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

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

}
}
