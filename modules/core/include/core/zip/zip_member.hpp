#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct zip_file;

namespace corvane::zip {

/// One archive entry opened for reading its uncompressed bytes; closed when destroyed. The
/// archive it came from must stay open while it is read.
class zip_member_t {
public:
    zip_member_t(::zip_file* file, std::string archive_path) noexcept;
    zip_member_t(zip_member_t&& other) noexcept;
    zip_member_t& operator=(zip_member_t&& other) noexcept;
    zip_member_t(const zip_member_t&) = delete;
    zip_member_t& operator=(const zip_member_t&) = delete;
    ~zip_member_t();

    /// Reads up to buffer.size() bytes: the count read, 0 at the end, negative on an error.
    std::int64_t read(std::span<std::byte> buffer);

    /// Throws the entry's last error: zip_exception_t, or std::system_error for an error that
    /// carries a system error number.
    [[noreturn]] void raise_error() const;

    void close() noexcept;

private:
    ::zip_file* file_ = nullptr;
    std::string archive_path_;
};

}
