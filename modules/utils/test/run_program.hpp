#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace corvane::test {

struct program_result_t {
    std::string out;
    std::string err;
    int exit_code = -1;
};

/// Runs the program with the arguments (each passed as it stands, empty ones included) in the
/// working directory and collects what it wrote to standard output and standard error.
program_result_t run_program(const boost::filesystem::path& program,
                             const std::vector<std::string>& arguments,
                             const boost::filesystem::path& working_directory);

}
