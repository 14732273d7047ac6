#pragma once

#include "core/log_level.hpp"

#include <string>

namespace corvane::logging {

/// Maps a protobuf log level (0 info .. 3 fatal) to ours.
log_level_t protobuf_level_to_log_level(int protobuf_level) noexcept;

/// Receives the protobuf library's own log messages.
void protobuf_log_adapter(int protobuf_level, const char* file, int line, const std::string& message);

/// Makes protobuf_log_adapter the protobuf library's log handler.
void install_protobuf_log_adapter();

}
