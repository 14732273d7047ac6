#pragma once

#include <boost/filesystem/path.hpp>

namespace corvane::filesystem {

/// Copies from into to, which must not exist yet, and logs the copy at info level. Returns
/// true; every failure (an existing destination included) throws the filesystem library's
/// exception carrying both paths.
bool copy_file(const boost::filesystem::path& from, const boost::filesystem::path& to);

}
