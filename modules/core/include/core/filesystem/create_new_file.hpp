#pragma once

#include <boost/filesystem/path.hpp>

#include <fstream>

namespace corvane::filesystem {

/// Opens a new, empty file at path for writing. Whatever stands at the name and is not a folder
/// (an older file, a symbolic link, a FIFO) is removed first, never followed or opened, and the
/// file is created exclusively without following a link, so the bytes written land in a file of
/// path's own folder. Throws std::system_error naming path when the file cannot be created.
std::ofstream create_new_file(const boost::filesystem::path& path);

}
