#pragma once

#include "core/deferred_log.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::filesystem {

/// Copies the regular file from into to, which must not exist yet, and logs the copy at info
/// level. Returns true; every failure (an existing destination, a source that is not a regular
/// file) throws the filesystem library's exception carrying both paths.
bool copy_file(const boost::filesystem::path& from, const boost::filesystem::path& to);
/// The same, keeping its log record in log.
bool copy_file(const boost::filesystem::path& from, const boost::filesystem::path& to, logging::deferred_log_t& log);

}
