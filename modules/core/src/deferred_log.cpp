#include "core/deferred_log.hpp"

#include "core/log_sink.hpp"

#include <utility>

namespace corvane::logging {

std::ostream& deferred_log_t::record(log_level_t level, source_location_t where)
{
    entry_t& entry = entries_.emplace_back(level, where, std::ostringstream());
    return entry.text;
}

void deferred_log_t::emit()
{
    for (entry_t& entry : entries_) {
        try {
            log(entry.level, entry.where, entry.text.view());
        }
        catch (...) {
            // As a logging statement: a failing sink never takes the caller down with it.
        }
    }
    entries_.clear();
}

}
