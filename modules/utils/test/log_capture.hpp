#pragma once

#include "core/log_level.hpp"
#include "core/log_sink.hpp"

#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

/// Collects every record that reaches the sink, with the threshold lowered to debug, for the
/// lifetime of the object; restores the previous sink and threshold afterwards.
class log_capture_t final : public logging::log_sink_t {
public:
    log_capture_t()
        : previous_threshold_(logging::global_log_threshold), previous_sink_(logging::set_log_sink(this))
    {
        logging::global_log_threshold = logging::log_level_t::debug;
    }
    ~log_capture_t() override
    {
        logging::set_log_sink(previous_sink_);
        logging::global_log_threshold = previous_threshold_;
    }
    log_capture_t(const log_capture_t&) = delete;
    log_capture_t& operator=(const log_capture_t&) = delete;

    void set_verbose(bool) override {}
    void write(std::thread::id,
               logging::log_level_t level,
               const std::int64_t&,
               const source_location_t&,
               std::string_view message) override
    {
        records_.emplace_back(level, std::string(message));
    }

    /// The messages of one level, in the order they were logged.
    std::vector<std::string> messages(logging::log_level_t level) const
    {
        std::vector<std::string> result;
        for (const auto& [l, text] : records_) {
            if (l == level) {
                result.push_back(text);
            }
        }
        return result;
    }

    std::size_t size() const noexcept { return records_.size(); }

private:
    logging::log_level_t previous_threshold_;
    logging::log_sink_t* previous_sink_;
    std::vector<std::pair<logging::log_level_t, std::string>> records_;
};

}
