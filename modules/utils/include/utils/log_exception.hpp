#pragma once

#include "core/assertion_failure.hpp"

#include <stdexcept>

namespace corvane::trelvis {

/// Reports an error that ended a capture or the parsing of the command line, at error level:
/// "Exception -- " and the message, for an assertion failure followed by " @ file:line".
void log_exception(const assertion_failure_t& failure);
void log_exception(const std::runtime_error& error);

}
