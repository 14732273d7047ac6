#pragma once

#include <string>

namespace qelt::pipe {

/// A destination of the library's log lines.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void WriteLine(const std::string& line) = 0;

protected:
    LogSink() = default;
    LogSink(const LogSink&) = default;
    LogSink& operator=(const LogSink&) = default;
};

/// Writes each line to standard output, followed by a newline, and flushes.
class StandardOutputSink : public LogSink {
public:
    void WriteLine(const std::string& line) override;
};

}
