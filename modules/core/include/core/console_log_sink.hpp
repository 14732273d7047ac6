#pragma once

#include "core/log_sink.hpp"

#include <mutex>
#include <ostream>

namespace corvane::logging {

/// Writes plain output to standard output and everything else to standard error, one whole
/// line at a time.
class console_log_sink_t final : public log_sink_t {
public:
    console_log_sink_t();
    /// For tests: the two streams the sink writes to.
    console_log_sink_t(std::ostream& out, std::ostream& err);

    void set_verbose(bool verbose) override;
    void write(std::thread::id thread,
               log_level_t level,
               const std::int64_t& wall_clock_ns,
               const source_location_t& where,
               std::string_view message) override;

private:
    std::mutex mutex_;
    bool verbose_ = false;
    std::ostream& out_;
    std::ostream& err_;
};

}
