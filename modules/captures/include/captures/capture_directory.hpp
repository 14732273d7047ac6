#pragma once

#include <boost/filesystem/path.hpp>

namespace corvane::analysis {

/// The places of one capture directory. Built once per capture, never changed; building it
/// creates nothing on disk and looks at nothing inside the directory.
struct capture_directory_t {
    /// Takes the path as given on the command line; relative paths are taken against the
    /// current working directory. Throws boost::filesystem::filesystem_error when the working
    /// directory or a component of the path cannot be examined.
    explicit capture_directory_t(const boost::filesystem::path& path);

    /// The capture directory, absolute, symbolic links resolved, no "." or ".." components.
    boost::filesystem::path root;
    /// The capture database and its metadata files.
    boost::filesystem::path db;
    boost::filesystem::path index_db;
    boost::filesystem::path data_db;
    /// Executable images.
    boost::filesystem::path images;
    boost::filesystem::path jitdumps;
    /// Separate debug files; inside the images folder, not beside it.
    boost::filesystem::path debug_files;
};

}
