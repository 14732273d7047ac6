#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace corvane {
class mapped_file_t;
}

namespace corvane::db::read {

/// A read-only mapping of one whole file, shared by every reader of the file; the mapping lives
/// as long as its last holder.
class db_page_mmap_file_t {
public:
    /// Maps the file and advises the kernel that all of it will be needed soon. An empty file
    /// (which cannot be mapped) gives an empty page file whose every span request fails.
    static std::shared_ptr<const db_page_mmap_file_t> open(const boost::filesystem::path& path);

    /// Keeps the shared mapping and advises the kernel that all of it will be needed soon.
    explicit db_page_mmap_file_t(std::shared_ptr<const mapped_file_t> file);

    /// Reads `bytes`, which `mapping` keeps alive (bytes held in memory, an empty file).
    db_page_mmap_file_t(std::shared_ptr<const void> mapping, std::span<const std::byte> bytes);

    /// The `length` bytes at `offset`; the offset must lie inside the file and the length must not
    /// reach past its end (assertions).
    std::span<const std::byte> get_span(std::uint64_t offset, std::uint64_t length) const;

    /// Unmaps the pages of the file this process touched; they stay in the page cache, and a
    /// later read faults them in again. Lets a phase that read the whole file stop counting it in
    /// the resident set once it is done. Bytes held in memory are left as they are.
    void release_resident_pages() const noexcept;

    std::span<const std::byte> bytes() const noexcept { return file_bytes; }
    std::uint64_t size() const noexcept { return file_bytes.size(); }

private:
    std::shared_ptr<const void> mapping;
    std::span<const std::byte> file_bytes;
    bool file_mapping = false;
};

}
