#pragma once

#include "qelt/pipe/log_sink.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace qelt::pipe {

/// The process-wide list of sinks that every log line goes to; created on first use with one
/// StandardOutputSink.
std::vector<std::unique_ptr<LogSink>>& GetLogSinks();

/// Hands "Error: " and the message to every sink. The library logs at level error only.
void LogError(std::string_view message);

}
