#pragma once

#include "core/zip/temporary_directory.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <ios>
#include <string>

namespace corvane::test {

/// A fresh private directory in the system's temporary folder, removed with everything in it,
/// that writes the files and folders a test needs.
class scratch_directory_t {
public:
    scratch_directory_t()
        : directory_(zip::temporary_directory_t::create("trelvis-test-")),
          // Symbolic links in the temporary folder's own path would make the paths that the code
          // under test resolves differ from the ones the test expects.
          path_(boost::filesystem::canonical(directory_.path()))
    {
    }

    const boost::filesystem::path& path() const noexcept { return path_; }
    boost::filesystem::path operator/(const boost::filesystem::path& relative) const { return path_ / relative; }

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

    /// Creates a folder below the directory, with the folders on its way, and returns its path.
    boost::filesystem::path make_directory(const std::string& relative) const
    {
        const auto dir = path_ / relative;
        boost::filesystem::create_directories(dir);
        return dir;
    }

private:
    zip::temporary_directory_t directory_;
    boost::filesystem::path path_;
};

}
