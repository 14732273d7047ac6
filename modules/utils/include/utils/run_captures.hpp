#pragma once

#include "utils/capture_services.hpp"
#include "utils/options.hpp"

namespace corvane::trelvis {

/// Processes the capture directories one after the other, in command-line order. An error that
/// ends one capture is reported and the next one is processed; returns the exit status: 1 when
/// at least one capture failed, else 0.
int run_captures(const options_t& options);

/// The same with the given phases.
int run_captures(const options_t& options, const capture_services_t& services);

}
