#include "core/log_any_threshold.hpp"

#include "core/log_sink.hpp"

namespace corvane::logging {

any_threshold_log_record_t::~any_threshold_log_record_t()
{
    try {
        log(level_, where_, text_.view());
    }
    catch (...) {
        // A failing sink must never take the logging site down with it.
    }
}

}
