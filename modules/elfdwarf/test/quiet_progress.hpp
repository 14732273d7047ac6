/*
 * Lets a test run code that wants a progress callback and afterwards check which warnings it
 * raised, in the order they came.
 */
#pragma once

#include "elfdwarf/progress_callback.hpp"

#include <string>
#include <vector>

namespace corvane::elfdwarf::test {

/// A progress callback that keeps only the warnings.
class quiet_progress_t : public progress_callback_t {
public:
    void on_progress_text(const std::string&, const std::string&) override {}
    void on_percent(std::uint8_t) override {}
    void on_warning(const std::string& text) override { warnings.push_back(text); }

    std::vector<std::string> warnings;
};

}
