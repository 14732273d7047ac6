/*
 * Lets a test capture log records in memory and look them up afterwards. The constructor puts the
 * object in place of the current sink and changes the global threshold; the destructor puts both
 * back. As both are global state, nested recorders must be destroyed in the reverse order of their
 * creation.
 */
#pragma once

#include "core/log_level.hpp"
#include "core/log_sink.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::test {

/// Keeps every record it receives; installed with a chosen threshold for the life of the object.
class recording_log_sink_t final : public logging::log_sink_t {
public:
    struct record_t {
        logging::log_level_t level;
        std::string message;
    };

    // Members are initialised in the order of their declaration, so records already exists when
    // set_log_sink makes this object reachable, and the old threshold is saved before the body
    // overwrites it.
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
    // A copy would restore the old sink and threshold a second time when it is destroyed.
    recording_log_sink_t(const recording_log_sink_t&) = delete;
    recording_log_sink_t& operator=(const recording_log_sink_t&) = delete;

    void set_verbose(bool) override {}
    void write(std::thread::id, logging::log_level_t level, const std::int64_t&, const source_location_t&,
               std::string_view message) override
    {
        // The view is copied into a string, as its characters need not outlive the call.
        records.push_back({level, std::string(message)});
    }

    bool contains(logging::log_level_t level, const std::string& message) const
    {
        return std::any_of(records.begin(), records.end(),
                           [&](const record_t& r) { return r.level == level && r.message == message; });
    }

    std::vector<record_t> records;

private:
    logging::log_sink_t* previous_sink_;
    logging::log_level_t previous_threshold_;
};

}
