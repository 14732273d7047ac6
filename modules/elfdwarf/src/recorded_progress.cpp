/*
 * Stores progress reports in order of arrival, to be sent to another callback later. Texts,
 * percents and warnings share one list, so replay keeps their order relative to each other.
 */
#include "elfdwarf/recorded_progress.hpp"

namespace corvane::elfdwarf {

void recorded_progress_t::on_progress_text(const std::string& text, const std::string& detail)
{
    reports_.push_back(report_t {kind_t::text, text, detail});
}

void recorded_progress_t::on_percent(std::uint8_t percent)
{
    reports_.push_back(report_t {kind_t::percent, {}, {}, percent});
}

void recorded_progress_t::on_warning(const std::string& text)
{
    reports_.push_back(report_t {kind_t::warning, text, {}});
}

// The list is left as it is, so a second replay sends the same reports again.
void recorded_progress_t::replay(progress_callback_t& callback) const
{
    for (const report_t& report : reports_) {
        switch (report.kind) {
        case kind_t::text:
            callback.on_progress_text(report.text, report.detail);
            break;
        case kind_t::percent:
            callback.on_percent(report.percent);
            break;
        case kind_t::warning:
            callback.on_warning(report.text);
            break;
        }
    }
}

}
