#pragma once

#include "core/zip/temporary_directory.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <string>

namespace corvane::test {

/// A fresh private temporary directory, removed with everything in it, that writes test files.
class scratch_directory_t {
public:
    const boost::filesystem::path& path() const noexcept { return directory_.path(); }

    /// Writes a file below the directory (creating its folders) and returns its path.
    boost::filesystem::path write(const std::string& relative, const std::string& contents,
                                  bool executable = false) const
    {
        const auto file = path() / relative;
        boost::filesystem::create_directories(file.parent_path());
        {
            boost::filesystem::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << contents;
        }
        boost::filesystem::permissions(file, executable ? boost::filesystem::perms(0755) : boost::filesystem::perms(0644));
        return file;
    }

private:
    zip::temporary_directory_t directory_ = zip::temporary_directory_t::create("trelvis-test-");
};

}
