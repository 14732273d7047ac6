#pragma once

#include "utils/options.hpp"

#include <span>
#include <string>

namespace corvane::trelvis {

enum class command_line_result_t {
    /// The whole command line was read; the captures can be processed.
    run,
    /// The help page was written; the program ends successfully.
    help_shown,
    /// A missing or bad option value was reported; the program ends with a failure.
    invalid,
};

/// Reads the arguments (without the program name) into options, which holds the defaults.
/// Unknown "--" options are reported and skipped. The errors of the filter-value parsers
/// (assertion_failure_t, boost::regex_error) leave as exceptions.
command_line_result_t parse_command_line(std::span<const std::string> arguments, options_t& options);

}
