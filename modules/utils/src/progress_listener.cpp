/*
 * Logs progress text at debug level and warnings at error level with a WARNING prefix; percentages
 * are dropped.
 */
#include "utils/progress_listener.hpp"

#include "core/log_record.hpp"

namespace corvane {

void progress_listener_t::on_progress_text(const std::string& text, const std::string& detail)
{
    CORVANE_LOG(debug) << "    " << text << " (" << detail << ")";
}

void progress_listener_t::on_percent(std::uint8_t) {}

void progress_listener_t::on_warning(const std::string& text)
{
    CORVANE_LOG(error) << "WARNING: " << text;
}

}
