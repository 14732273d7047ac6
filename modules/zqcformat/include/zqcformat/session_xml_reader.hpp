#pragma once

#include "captures/analysis_options.hpp"
#include "captures/capture_directory.hpp"
#include "zqcformat/analysis_session_parameters.hpp"

namespace corvane::xml {

/// Reads and checks root/session.xml (absent: nothing selected) and adds the folders' files that
/// the all_images and all_jitdumps options ask for. Throws codec_exception_t (invalid
/// session.xml) naming the first malformed setting; passes on the filesystem library's error if
/// a selected jitdump file vanishes while it is being resolved.
zqcformat::analysis_session_parameters_t read_session_xml(const analysis::capture_directory_t& directory,
                                                          const analysis::analysis_options_t& options);

}
