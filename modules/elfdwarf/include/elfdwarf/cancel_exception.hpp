#pragma once

#include <exception>

namespace corvane::elfdwarf {

/// Extraction of an image stopped because the capture was cancelled; caught only where an image
/// is processed.
class cancel_exception_t : public std::exception {
public:
    const char* what() const noexcept override;
};

/// Throws cancel_exception_t.
[[noreturn]] void throw_cancelled();

}
