#pragma once

#include "elfdwarf/image_arrivals.hpp"

#include <boost/filesystem/path.hpp>

#include <string>

namespace corvane::elfdwarf {

/// The separate debug file of an image in the debug folder: the first non-empty regular file
/// among the names made from the image's build ID (B.debug, B.dbg, B[0..2]/B[2..].debug,
/// B[2..].debug), its .gnu_debuglink name L (L, L.debug, L.dbg; only a plain file name) and
/// its own name N (N, N.debug, N.dbg). Empty when none is found or the image cannot be read as
/// ELF (a debug record says why). Errors of the status queries propagate. With arrivals, each
/// name is looked at once collection writes nothing more there.
boost::filesystem::path find_debug_file(const boost::filesystem::path& debug_folder,
                                        const boost::filesystem::path& image_path, const std::string& name,
                                        const image_arrivals_t* arrivals = nullptr);

}
