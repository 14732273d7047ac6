/*
 * Turns on debug logging when --verbose is among the arguments; main calls it before
 * parse_command_line, so parsing already logs at that level.
 */
#include "utils/verbose_prepass.hpp"

#include "core/log_level.hpp"

#include <algorithm>

namespace corvane::trelvis {

void apply_verbose_prepass(std::span<const std::string> arguments, options_t& options)
{
    if (std::ranges::find(arguments, "--verbose") != arguments.end()) {
        options.verbose = true;
        logging::global_log_threshold = logging::log_level_t::debug;
    }
}

}
