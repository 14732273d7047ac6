#pragma once

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

namespace corvane::test {

/// Moves the process into another working directory and back to the old one at the end.
class working_directory_guard_t {
public:
    explicit working_directory_guard_t(const boost::filesystem::path& dir) : old_(boost::filesystem::current_path())
    {
        boost::filesystem::current_path(dir);
    }
    ~working_directory_guard_t()
    {
        boost::system::error_code ec;
        boost::filesystem::current_path(old_, ec);
    }
    working_directory_guard_t(const working_directory_guard_t&) = delete;
    working_directory_guard_t& operator=(const working_directory_guard_t&) = delete;

private:
    boost::filesystem::path old_;
};

}
