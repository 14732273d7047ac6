#pragma once

#include <exception>
#include <string>
#include <utility>

namespace qelt::pipe {

/// Where a library check stands: the function, the source file and the line.
struct Location {
    const char* m_Function;
    const char* m_File;
    unsigned m_Line;
};

/// The place of the statement it is written in.
#define QELT_PIPE_LOCATION() ::qelt::pipe::Location{__func__, __FILE__, __LINE__}

/// A failure of the timeline library.
class ProfilingException : public std::exception {
public:
    /// The text is the message.
    explicit ProfilingException(std::string message) : m_Message(std::move(message)) {}
    /// The text is the message, " at function ", the function, " [", the file, ":", the line, "]".
    ProfilingException(const std::string& message, const Location& location);

    const char* what() const noexcept override { return m_Message.c_str(); }

private:
    std::string m_Message;
};

}
