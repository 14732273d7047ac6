#pragma once

#include "core/log_level.hpp"
#include "core/source_location.hpp"

#include <sstream>

namespace corvane::logging {

/// One logging statement: built only when the threshold admits its level, emitted on destruction.
class log_record_t {
public:
    log_record_t(log_level_t level, source_location_t where);
    ~log_record_t();

    log_record_t(const log_record_t&) = delete;
    log_record_t& operator=(const log_record_t&) = delete;

    bool enabled() const noexcept { return enabled_; }
    std::ostream& stream() noexcept { return text_; }

private:
    std::ostringstream text_;
    source_location_t where_;
    log_level_t level_;
    bool enabled_;
};

}

/// Usage: CORVANE_LOG(info) << "Analyzing " << path;  Arguments are not evaluated when the
/// threshold rejects the level.
#define CORVANE_LOG(level)                                                                         \
    if (!::corvane::logging::threshold_admits(::corvane::logging::log_level_t::level)) {           \
    } else                                                                                         \
        ::corvane::logging::log_record_t(::corvane::logging::log_level_t::level, CORVANE_HERE).stream()
