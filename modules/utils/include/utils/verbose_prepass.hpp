#pragma once

#include "utils/options.hpp"

#include <span>
#include <string>

namespace corvane::trelvis {

/// Looks for "--verbose" among all arguments, option values included, and if found sets
/// options.verbose and lowers the process-wide log threshold to debug. Must run before any
/// record of the run is built and before any other thread starts.
void apply_verbose_prepass(std::span<const std::string> arguments, options_t& options);

}
