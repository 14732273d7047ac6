#pragma once

#include "utils/capture_services.hpp"
#include "utils/options.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::trelvis {

/// Analyses one capture directory: recognises the capture, has its database generated or
/// reused, maps it, loads the image map and the jitted code, runs both report tasks and writes
/// the reports. A path that is not a directory, a capture without a database result and a
/// missing report are logged and end the capture normally; every other error leaves as an
/// exception, always after every task started for the capture has ended.
void process_capture(const boost::filesystem::path& capture_path, const options_t& options,
                     const capture_services_t& services);

}
