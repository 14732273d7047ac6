/*
 * Lets the process drop file-backed pages it has finished reading. The constructor looks the byte
 * range up once in /proc/self/maps and keeps the answer, which decides whether later releases call
 * madvise or do nothing.
 */
#include "read_only_file_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace corvane::elfdwarf::detail {

namespace {

/// Whether [from, to) lies in one mapping of a file that is not writable.
bool in_read_only_file_mapping(std::uintptr_t from, std::uintptr_t to)
{
    // If the map cannot be read, the answer is no and nothing is ever released.
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        return false;
    }
    bool found = false;
    char line[4096];
    while (!found && std::fgets(line, sizeof(line), maps) != nullptr) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char permissions[8] = {};
        unsigned long long offset = 0;
        char device[16] = {};
        unsigned long long inode = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s %llx %15s %llu", &start, &end, permissions, &offset, device,
                        &inode)
            != 6) {
            continue;
        }
        // Inode 0 means memory without a file, whose contents would be lost. A range spread over
        // two adjacent mappings is refused too.
        found = from >= start && to <= end && inode != 0 && permissions[0] == 'r' && permissions[1] != 'w';
    }
    std::fclose(maps);
    return found;
}

}

read_only_file_pages_t::read_only_file_pages_t(std::span<const std::byte> bytes)
{
    if (!bytes.empty()) {
        const auto from = reinterpret_cast<std::uintptr_t>(bytes.data());
        releasable_ = in_read_only_file_mapping(from, from + bytes.size());
    }
}

void read_only_file_pages_t::release(std::span<const std::byte> part) const noexcept
{
    if (!releasable_ || part.empty()) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(part.data());
    // Start rounds up and end rounds down, so bytes outside the part keep their pages. With
    // 4096-byte pages, 5000 to 13000 becomes 8192 to 12288: one page.
    const std::uintptr_t first = (from + page - 1) / page * page;
    const std::uintptr_t last = (from + part.size()) / page * page;
    // A part that covers no whole page ends here, before the unsigned subtraction could wrap.
    if (last > first) {
        // Nothing was written to these pages: they are read again from the file.
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}

}
