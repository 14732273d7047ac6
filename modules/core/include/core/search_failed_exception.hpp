#pragma once

#include <stdexcept>
#include <string>

namespace corvane::process {

/// An executable that is not on PATH.
class search_failed_exception_t : public std::runtime_error {
public:
    explicit search_failed_exception_t(const std::string& message) : std::runtime_error(message) {}
};

}
