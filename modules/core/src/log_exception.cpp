/*
 * Logs a caught exception at error level; an assertion failure also brings its own source
 * position, which is added to the text.
 */
#include "core/log_exception.hpp"

#include "core/log_record.hpp"

namespace corvane::logging {

void log_exception(const assertion_failure_t& failure)
{
    CORVANE_LOG(error) << "Exception -- " << failure.what() << " @ " << failure.location.file << ':'
                       << failure.location.line;
}

void log_exception(const std::exception& error)
{
    CORVANE_LOG(error) << "Exception -- " << error.what();
}

}
