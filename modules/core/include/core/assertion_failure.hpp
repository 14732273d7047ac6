#pragma once

#include "core/source_location.hpp"

#include <stdexcept>

namespace corvane {

/// A broken internal invariant; the message is the failed condition as written at the check.
class assertion_failure_t : public std::runtime_error {
public:
    assertion_failure_t(const char* message, source_location_t where)
        : std::runtime_error(message), location(where)
    {
    }

    source_location_t location;
};

}

/// Throws assertion_failure_t with the condition's text when the condition does not hold.
#define CORVANE_CHECK(condition)                                                                   \
    do {                                                                                           \
        if (!(condition)) [[unlikely]] {                                                           \
            throw ::corvane::assertion_failure_t(#condition, CORVANE_HERE);                        \
        }                                                                                          \
    } while (false)

/// Throws assertion_failure_t for a branch that must not be reached.
#define CORVANE_FAIL(message) throw ::corvane::assertion_failure_t(message, CORVANE_HERE)
