/*
 * Gives a test a directory of its own for the lifetime of one object: the constructor creates it
 * under a random name and the destructor deletes the whole tree.
 */
#pragma once

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

namespace corvane::test {

/// A fresh directory under the system's temporary directory, removed with everything in it.
class temp_directory_t {
public:
    temp_directory_t()
        : path_(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("utils-test-%%%%-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(path_);
    }
    ~temp_directory_t()
    {
        // The overload with an error code reports a failed removal instead of throwing, since an
        // exception leaving a destructor ends the program.
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the directory while the other object still uses it.
    temp_directory_t(const temp_directory_t&) = delete;
    temp_directory_t& operator=(const temp_directory_t&) = delete;

    const boost::filesystem::path& path() const noexcept { return path_; }

private:
    boost::filesystem::path path_;
};

}
