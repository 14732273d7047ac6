#include "core/log_record.hpp"

#include "core/log_sink.hpp"

namespace corvane::logging {

log_level_t global_log_threshold = log_level_t::error;

log_record_t::log_record_t(log_level_t level, source_location_t where)
    : where_(where), level_(level), enabled_(threshold_admits(level))
{
}

log_record_t::~log_record_t()
{
    if (!enabled_) {
        return;
    }
    try {
        log(level_, where_, text_.view());
    }
    catch (...) {
        // A failing sink must never take the logging site down with it.
    }
}

}
