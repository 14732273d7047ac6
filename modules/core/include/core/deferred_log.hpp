#pragma once

#include "core/log_level.hpp"
#include "core/source_location.hpp"

#include <deque>
#include <sstream>

namespace corvane::logging {

/// Log records kept to be handed to the sink later, in the order they were made, as if logged
/// then: work done side by side logs into one each, and the logs are emitted in the order a loop
/// over the work would have logged them.
class deferred_log_t {
public:
    /// A new record's text, to be written to at once; the threshold is asked by the caller
    /// (CORVANE_DEFER_LOG), as a logging statement asks it.
    std::ostream& record(log_level_t level, source_location_t where);

    /// Hands every record kept to the sink, in order, and forgets them.
    void emit();

private:
    struct entry_t {
        log_level_t level;
        source_location_t where;
        std::ostringstream text;
    };
    std::deque<entry_t> entries_;
};

}

/// Usage: CORVANE_DEFER_LOG(log, warning) << "Ignoring " << path;  Arguments are not evaluated
/// when the threshold rejects the level.
#define CORVANE_DEFER_LOG(deferred, level)                                                         \
    if (!::corvane::logging::threshold_admits(::corvane::logging::log_level_t::level)) {           \
    } else                                                                                         \
        (deferred).record(::corvane::logging::log_level_t::level, CORVANE_HERE)

/// Usage: CORVANE_DEFER_LOG_ANY_THRESHOLD(log, warning) << "Not a regular file, ignoring path " << path;
/// for what the user must see without --verbose, as CORVANE_LOG_ANY_THRESHOLD.
#define CORVANE_DEFER_LOG_ANY_THRESHOLD(deferred, level)                                           \
    (deferred).record(::corvane::logging::log_level_t::level, CORVANE_HERE)
