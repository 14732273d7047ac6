#pragma once

#include "core/assertion_failure.hpp"

#include <exception>

namespace corvane::logging {

/// Reports an error that ended a capture, the parsing of a command line or a tool, at error level:
/// "Exception -- " and the message, for an assertion failure followed by " @ file:line".
void log_exception(const assertion_failure_t& failure);
void log_exception(const std::exception& error);

}
