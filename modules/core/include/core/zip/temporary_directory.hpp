#pragma once

#include <boost/filesystem/path.hpp>

#include <string_view>

namespace corvane::zip {

/// A private directory for extracted files that removes itself, with everything in it, when
/// destroyed. Move-only; a moved-from object owns nothing.
class temporary_directory_t {
public:
    /// Creates a new directory with a unique name starting with prefix, readable and writable
    /// by the owner only, in the system's temporary folder
    /// (corvane::filesystem::system_temporary_directory). Throws std::system_error when it
    /// cannot be created.
    static temporary_directory_t create(std::string_view prefix = "trelvis-");

    temporary_directory_t(temporary_directory_t&& other) noexcept;
    temporary_directory_t& operator=(temporary_directory_t&& other) noexcept;
    temporary_directory_t(const temporary_directory_t&) = delete;
    temporary_directory_t& operator=(const temporary_directory_t&) = delete;

    /// Removes the tree without following symbolic links and ignoring every error.
    ~temporary_directory_t();

    const boost::filesystem::path& path() const noexcept { return path_; }

private:
    explicit temporary_directory_t(boost::filesystem::path created) noexcept;
    void remove() noexcept;

    boost::filesystem::path path_;
};

}
