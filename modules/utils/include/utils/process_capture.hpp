#pragma once

#include "utils/capture_services.hpp"
#include "utils/options.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::trelvis {

/// How the processing of one capture ended: failed when an error line ended it or one of its
/// output files could not be written.
enum class capture_outcome_t { completed, failed };

/// Analyses one capture directory: recognises the capture, has its database generated or
/// reused, maps it, loads the image map and the jitted code, runs both report tasks and writes
/// the reports. A path that is not a directory, a capture without a database result and a
/// missing report are logged and end the capture as failed; every other error leaves as an
/// exception, always after every task started for the capture has ended.
[[nodiscard]] capture_outcome_t process_capture(const boost::filesystem::path& capture_path, const options_t& options,
                     const capture_services_t& services);

}
