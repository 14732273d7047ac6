#include "core/passed_pages_release.hpp"

#include "core/mapped_file.hpp"

#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {
namespace {

/// Whether each page of bytes is mapped into the process now; empty when the system does not
/// say.
std::vector<bool> mapped_pages(std::span<const std::byte> bytes)
{
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const int fd = ::open("/proc/self/pagemap", O_RDONLY);
    if (fd < 0) {
        return {};
    }
    std::vector<bool> mapped;
    const auto first = reinterpret_cast<std::uintptr_t>(bytes.data()) / page;
    for (std::uint64_t i = 0; i < bytes.size() / page; ++i) {
        std::uint64_t entry = 0;
        if (::pread(fd, &entry, sizeof entry, static_cast<off_t>((first + i) * sizeof entry)) != sizeof entry) {
            ::close(fd);
            return {};
        }
        mapped.push_back((entry >> 63) != 0);
    }
    ::close(fd);
    return mapped;
}

TEST(passed_pages_release, gives_back_whole_passed_pages_a_step_at_a_time)
{
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t step = 16 * page;
    std::string contents(64 * page, '\0');
    for (std::size_t i = 0; i < contents.size(); ++i) {
        contents[i] = static_cast<char>(i * 7 + i / page);
    }
    const test::scratch_directory_t dir;
    const mapped_file_t file(dir.write("data.bin", contents), __FILE__, __LINE__);
    const std::span<const std::byte> bytes = file.bytes();

    struct case_t {
        std::uint64_t passed;
        std::uint64_t released;
    };
    // Each case follows the one before on the same mapping.
    const case_t cases[] = {
        {0, 0},
        {step - 1, 0},                        // less than a step
        {step + page / 2, step},              // the page holding the offset stays
        {step + step / 2, step},              // half a step more
        {3 * step + 1, 3 * step},
        {step, 3 * step},                     // behind what went back
        {contents.size() + 5 * step, 64 * page}, // past the end
    };
    passed_pages_release_t release(bytes, 0, step);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.passed);
        // Maps the pages from the offset on, unless they went back already: reading them would
        // map them again.
        volatile unsigned char sink = 0;
        for (std::uint64_t at = c.passed < release.released() ? contents.size() : c.passed; at < contents.size(); at += page) {
            sink = static_cast<unsigned char>(bytes[at]);
        }
        static_cast<void>(sink);
        release.passed(c.passed);
        EXPECT_EQ(release.released(), c.released);
        const std::vector<bool> mapped = mapped_pages(bytes);
        if (mapped.empty()) {
            continue;
        }
        for (std::uint64_t p = 0; p < mapped.size(); ++p) {
            if (p * page < c.released) {
                EXPECT_FALSE(mapped[p]) << "page " << p;
            }
            else if (p * page >= c.passed && c.passed >= c.released) {
                EXPECT_TRUE(mapped[p]) << "page " << p;
            }
        }
    }
    // What went back reads again as it was.
    EXPECT_EQ(std::string(file.data(), file.size()), contents);
}

TEST(passed_pages_release, keeps_the_pages_before_where_the_reading_began)
{
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::string contents(32 * page, 'x');
    const test::scratch_directory_t dir;
    const mapped_file_t file(dir.write("data.bin", contents), __FILE__, __LINE__);
    const std::span<const std::byte> bytes = file.bytes();
    volatile unsigned char sink = 0;
    for (std::uint64_t at = 0; at < contents.size(); at += page) {
        sink = static_cast<unsigned char>(bytes[at]);
    }
    static_cast<void>(sink);

    // Begun inside page 3: the pages up to it are someone else's.
    passed_pages_release_t release(bytes, 3 * page + 1, 8 * page);
    EXPECT_EQ(release.released(), 4 * page);
    release.passed(11 * page);
    EXPECT_EQ(release.released(), 4 * page);
    release.passed(12 * page + 3);
    EXPECT_EQ(release.released(), 12 * page);
    const std::vector<bool> mapped = mapped_pages(bytes);
    if (mapped.empty()) {
        GTEST_SKIP() << "the system does not say which pages are mapped";
    }
    for (std::uint64_t p = 0; p < mapped.size(); ++p) {
        EXPECT_EQ(mapped[p], p < 4 || p >= 12) << "page " << p;
    }
}

}
}
