#pragma once

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <string>

namespace corvane::test {

/// A fresh directory under the system's temporary directory, removed with everything in it.
class scratch_directory_t {
public:
    scratch_directory_t()
        : path_(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("trelvis-%%%%-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(path_);
    }
    ~scratch_directory_t()
    {
        boost::system::error_code ec;
        boost::filesystem::remove_all(path_, ec);
    }
    scratch_directory_t(const scratch_directory_t&) = delete;
    scratch_directory_t& operator=(const scratch_directory_t&) = delete;

    const boost::filesystem::path& path() const noexcept { return path_; }

    /// Writes a file below the directory (creating its folders) and returns its path.
    boost::filesystem::path write(const std::string& relative, const std::string& contents,
                                  bool executable = false) const
    {
        const auto file = path_ / relative;
        boost::filesystem::create_directories(file.parent_path());
        {
            boost::filesystem::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << contents;
        }
        boost::filesystem::permissions(file, executable ? boost::filesystem::perms(0755) : boost::filesystem::perms(0644));
        return file;
    }

private:
    boost::filesystem::path path_;
};

}
