#pragma once

#include "core/log_level.hpp"
#include "core/log_sink.hpp"
#include "core/source_location.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::test {

/// Keeps every record it receives; installed with a chosen threshold for the life of the object,
/// after which the previous sink and threshold are back.
class recording_log_sink_t final : public logging::log_sink_t {
public:
    struct record_t {
        logging::log_level_t level;
        std::string message;
        /// Where the record was made.
        std::string file;
        std::uint32_t line = 0;
    };

    explicit recording_log_sink_t(logging::log_level_t threshold = logging::log_level_t::debug)
        : previous_sink_(logging::set_log_sink(this)), previous_threshold_(logging::global_log_threshold)
    {
        logging::global_log_threshold = threshold;
    }
    ~recording_log_sink_t() override
    {
        logging::set_log_sink(previous_sink_);
        logging::global_log_threshold = previous_threshold_;
    }
    recording_log_sink_t(const recording_log_sink_t&) = delete;
    recording_log_sink_t& operator=(const recording_log_sink_t&) = delete;

    void set_verbose(bool) override {}
    void write(std::thread::id, logging::log_level_t level, const std::int64_t&, const source_location_t& where,
               std::string_view message) override
    {
        records.push_back({level, std::string(message), std::string(where.file), where.line});
    }

    bool contains(logging::log_level_t level, const std::string& message) const
    {
        return std::any_of(records.begin(), records.end(),
                           [&](const record_t& r) { return r.level == level && r.message == message; });
    }

    /// Every message, in the order it was logged.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> result;
        for (const record_t& r : records) {
            result.push_back(r.message);
        }
        return result;
    }

    /// The messages of one level, in the order they were logged.
    std::vector<std::string> messages(logging::log_level_t level) const
    {
        std::vector<std::string> result;
        for (const record_t& r : records) {
            if (r.level == level) {
                result.push_back(r.message);
            }
        }
        return result;
    }

    std::size_t size() const noexcept { return records.size(); }

    std::vector<record_t> records;

private:
    logging::log_sink_t* previous_sink_;
    logging::log_level_t previous_threshold_;
};

}
