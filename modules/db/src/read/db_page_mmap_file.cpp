#include "db/read/db_page_mmap_file.hpp"

#include "advise_will_need.hpp"

#include "core/assertion_failure.hpp"
#include "core/mapped_file.hpp"

#include <boost/filesystem/operations.hpp>

#include <sys/mman.h>

namespace corvane::db::read {

std::shared_ptr<const db_page_mmap_file_t> db_page_mmap_file_t::open(const boost::filesystem::path& path)
{
    // An empty data.db is a valid part of a database, but a zero-length mapping is refused.
    if (boost::filesystem::is_regular_file(path) && boost::filesystem::file_size(path) == 0) {
        return std::make_shared<const db_page_mmap_file_t>(nullptr, std::span<const std::byte>());
    }
    const auto where = CORVANE_HERE;
    return std::make_shared<const db_page_mmap_file_t>(std::make_shared<const mapped_file_t>(path, where.file, where.line));
}

db_page_mmap_file_t::db_page_mmap_file_t(std::shared_ptr<const mapped_file_t> file)
    : file_bytes(file->bytes()), file_mapping(true)
{
    advise_will_need(file_bytes);
    mapping = std::move(file);
}

db_page_mmap_file_t::db_page_mmap_file_t(std::shared_ptr<const void> mapping_owner, std::span<const std::byte> bytes)
    : mapping(std::move(mapping_owner)), file_bytes(bytes)
{
}

void db_page_mmap_file_t::release_resident_pages() const noexcept
{
    // Only a shared read-only file mapping gets its bytes back from the file; on memory of any
    // other kind the advice would zero it.
    if (file_mapping && !file_bytes.empty()) {
        (void)::madvise(const_cast<std::byte*>(file_bytes.data()), file_bytes.size(), MADV_DONTNEED);
    }
}

std::span<const std::byte> db_page_mmap_file_t::get_span(std::uint64_t offset, std::uint64_t length) const
{
    const auto& file_mapping = file_bytes;
    CORVANE_CHECK(offset < file_mapping.size());
    // Written as a difference so that a huge length read off the file cannot wrap the sum.
    if (!(length <= file_mapping.size() - offset)) {
        CORVANE_FAIL("(offset + length) <= file_mapping.size()");
    }
    return file_mapping.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

}
