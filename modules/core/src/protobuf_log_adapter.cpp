/*
 * Sends protobuf's own log messages to log(), through a handler that install_protobuf_log_adapter
 * registers for the whole process.
 */
#include "core/protobuf_log_adapter.hpp"

#include "core/log_sink.hpp"

#include <google/protobuf/stubs/logging.h>

namespace corvane::logging {
namespace {

void handler(google::protobuf::LogLevel level, const char* file, int line, const std::string& message)
{
    protobuf_log_adapter(static_cast<int>(level), file, line, message);
}

}

log_level_t protobuf_level_to_log_level(int protobuf_level) noexcept
{
    // Protobuf counts info, warning, error and fatal from 0 to 3; its info becomes debug here, and
    // an unknown number becomes info.
    switch (protobuf_level) {
        case 0: return log_level_t::debug;
        case 1: return log_level_t::warning;
        case 2: return log_level_t::error;
        case 3: return log_level_t::fatal;
        default: return log_level_t::info;
    }
}

void protobuf_log_adapter(int protobuf_level, const char* file, int line, const std::string& message)
{
    // A null file name becomes an empty one, as the location is built from a string.
    const source_location_t where(file == nullptr ? "" : file, static_cast<std::uint32_t>(line));
    log(protobuf_level_to_log_level(protobuf_level), where, message);
}

void install_protobuf_log_adapter()
{
    google::protobuf::SetLogHandler(&handler);
}

}
