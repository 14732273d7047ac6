#pragma once

#include "core/log_level.hpp"
#include "core/source_location.hpp"

#include <cstdint>
#include <string_view>
#include <thread>

namespace corvane::logging {

/// Where admitted records go; one process-wide instance at a time.
class log_sink_t {
public:
    virtual ~log_sink_t() = default;
    virtual void set_verbose(bool verbose) = 0;
    virtual void write(std::thread::id thread,
                       log_level_t level,
                       const std::int64_t& wall_clock_ns,
                       const source_location_t& where,
                       std::string_view message) = 0;
};

/// Installs the process-wide sink (null removes it) and returns the previous one.
log_sink_t* set_log_sink(log_sink_t* sink);

/// Hands one message to the installed sink; without a sink it is dropped.
void log(log_level_t level, source_location_t where, std::string_view message);

/// printf-style record that reaches the sink whatever the threshold.
void logf(log_level_t level, source_location_t where, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}
