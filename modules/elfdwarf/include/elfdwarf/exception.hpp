#pragma once

#include <stdexcept>
#include <string>

namespace corvane::elfdwarf {

/// A problem with an image file. what() is "context: message", or the message alone when the
/// context (the image's name) is empty.
class exception_t : public std::runtime_error {
public:
    exception_t(const std::string& message, const std::string& context);

    const std::string& message() const noexcept { return message_; }
    const std::string& context() const noexcept { return context_; }

private:
    std::string message_;
    std::string context_;
};

}
