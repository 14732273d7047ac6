#pragma once

#include "core/assertion_failure.hpp"

#include <string>

namespace corvane::test {

/// The text of the assertion failure f raises, or a note that it raised none, so that a test
/// compares it with the expected message in one EXPECT_EQ.
template <class F>
std::string assertion_text(F&& f)
{
    try {
        f();
    }
    catch (const assertion_failure_t& failure) {
        return failure.what();
    }
    return "(no assertion failure)";
}

}
