#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace corvane::test {

/// A shared library compiled by the test from one line of C, with a build ID, stripped of its
/// debug information, which lies in a separate file that the library names by .gnu_debuglink.
struct compiled_test_image_t {
    boost::filesystem::path image;
    /// folder/name.debug, beside the image.
    boost::filesystem::path debug_file;
    /// Lowercase hexadecimal, as debug folders name files by it.
    std::string build_id;
    /// The file name of the C source, which only the debug file's line table names.
    std::string source_name;
};

/// Compiles folder/name from a function of that body with the system's C compiler and binutils;
/// throws std::runtime_error naming the command that failed.
compiled_test_image_t compile_test_image(const boost::filesystem::path& folder, const std::string& name,
                                         const std::string& body);

}
