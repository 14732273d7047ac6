#pragma once

#include "core/log_level.hpp"
#include "core/source_location.hpp"

#include <sstream>

namespace corvane::logging {

/// A logging statement that no threshold holds back, for what the user must see without
/// --verbose (command-line values that are ignored, a listing that an option asks for); the
/// sink still applies its own rules. Emitted on destruction.
class any_threshold_log_record_t {
public:
    any_threshold_log_record_t(log_level_t level, source_location_t where) : where_(where), level_(level) {}
    ~any_threshold_log_record_t();

    any_threshold_log_record_t(const any_threshold_log_record_t&) = delete;
    any_threshold_log_record_t& operator=(const any_threshold_log_record_t&) = delete;

    std::ostream& stream() noexcept { return text_; }

private:
    std::ostringstream text_;
    source_location_t where_;
    log_level_t level_;
};

}

/// Usage: CORVANE_LOG_ANY_THRESHOLD(warning) << "Ignoring duplicate between argument: " << value;
#define CORVANE_LOG_ANY_THRESHOLD(level)                                                           \
    ::corvane::logging::any_threshold_log_record_t(::corvane::logging::log_level_t::level, CORVANE_HERE).stream()
