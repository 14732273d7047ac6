/*
 * Implements the progress consumer interface with empty overrides, so code that needs a consumer
 * can run without its reports being printed or stored.
 */
#pragma once

#include "captures/zqcformat_progress_step.hpp"
#include "core/abstract_progress_monitor_consumer.hpp"

#include <cstdint>

namespace corvane::test {

/// A progress consumer of database generation that shows nothing.
class quiet_generation_progress_t final
    : public abstract_progress_monitor_consumer_t<zqcformat::capture::zqcformat_progress_step_t> {
public:
    // The step and counter values are left unnamed because no override reads them; the class adds
    // no state, so calls leave nothing behind.
    void on_progress(zqcformat::capture::zqcformat_progress_step_t, std::uint64_t, std::uint64_t, std::uint64_t,
                     std::uint64_t) override
    {
    }
    void on_progress_continued(zqcformat::capture::zqcformat_progress_step_t, std::uint64_t, std::uint64_t,
                               std::uint64_t, std::uint64_t) override
    {
    }
    void on_step_finished(zqcformat::capture::zqcformat_progress_step_t, std::uint64_t) override {}
    void on_finished(std::uint64_t) override {}
};

}
