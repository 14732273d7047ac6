#pragma once

#include "utils/options.hpp"

namespace corvane::trelvis {

/// Processes the capture directories one after the other, in command-line order. An error that
/// ends one capture is reported and the next one is processed; returns the exit status (0).
int run_captures(const options_t& options);

}
