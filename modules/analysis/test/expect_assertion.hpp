#pragma once

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::test {

/// Runs the callable and checks that it fails a checked invariant with exactly this text.
template <typename F>
void expect_assertion(F&& f, const std::string& text)
{
    try {
        f();
        ADD_FAILURE() << "no assertion failure, expected \"" << text << "\"";
    }
    catch (const assertion_failure_t& failure) {
        EXPECT_EQ(std::string(failure.what()), text);
    }
}

}
