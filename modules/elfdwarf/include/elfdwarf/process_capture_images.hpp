#pragma once

#include "elfdwarf/image_processing_context.hpp"

#include "captures/capture_directory.hpp"

#include <functional>
#include <set>
#include <string>

namespace corvane::elfdwarf {

/// Processes every non-empty regular file directly in the capture's images folder whose name
/// is in names, in byte order of the names: an ".apk" file member by member (every ".so"
/// member), any other file as one image with its debug file from the debug-files folder. A bad
/// file, archive or member gives a warning and is skipped; failures of the environment (no
/// metadata folder, no temporary folder, a failed write) propagate. Returns false when
/// is_cancelled turned true, true otherwise.
bool process_capture_images(const analysis::capture_directory_t& directory,
                            const std::set<std::string>& names,
                            const std::function<bool()>& is_cancelled,
                            image_processing_context_t& context);

}
