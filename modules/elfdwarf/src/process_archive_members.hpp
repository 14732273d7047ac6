#pragma once

#include "elfdwarf/image_processing_context.hpp"

#include <boost/filesystem/path.hpp>

#include <functional>
#include <string>

namespace corvane::elfdwarf::detail {

/// Processes every ".so" member of one archive of the images folder: stored members in place
/// from the mapped archive, compressed ones extracted into a private temporary folder first.
/// Members whose names are no plain relative paths, and archives or members that cannot be
/// read, give a warning and are skipped. False when cancelled.
bool process_archive_members(image_processing_context_t& context, const boost::filesystem::path& archive_path,
                             const std::string& name, const std::function<bool()>& is_cancelled);

}
