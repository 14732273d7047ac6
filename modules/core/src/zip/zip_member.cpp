/*
 * Owns one open libzip file handle together with the archive path for its errors. A null handle
 * means closed, which is how a move leaves its source. A read returns -1 both then and when libzip
 * fails, and raise_error tells the two apart.
 */
#include "core/zip/zip_member.hpp"

#include "zip_error.hpp"

#include <utility>

namespace corvane::zip {

zip_member_t::zip_member_t(::zip_file* file, std::string archive_path) noexcept
    : file_(file), archive_path_(std::move(archive_path))
{
}

zip_member_t::zip_member_t(zip_member_t&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), archive_path_(std::move(other.archive_path_))
{
}

zip_member_t& zip_member_t::operator=(zip_member_t&& other) noexcept
{
    // Without this test a self-move would close the handle and lose it.
    if (this != &other) {
        close();
        file_ = std::exchange(other.file_, nullptr);
        archive_path_ = std::move(other.archive_path_);
    }
    return *this;
}

zip_member_t::~zip_member_t()
{
    close();
}

std::int64_t zip_member_t::read(std::span<std::byte> buffer)
{
    if (file_ == nullptr) {
        return -1;
    }
    return zip_fread(file_, buffer.data(), buffer.size());
}

void zip_member_t::raise_error() const
{
    if (file_ == nullptr) {
        // There is no handle to ask for an error, so a record is made here.
        zip_error_t closed;
        zip_error_init_with_code(&closed, ZIP_ER_ZIPCLOSED);
        detail::throw_zip_error(closed, archive_path_);
    }
    detail::throw_zip_error(*zip_file_get_error(file_), archive_path_);
}

void zip_member_t::close() noexcept
{
    if (file_ != nullptr) {
        (void)zip_fclose(file_);
        file_ = nullptr;
    }
}

}
