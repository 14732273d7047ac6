#pragma once

#include "core/abstract_progress_monitor_consumer.hpp"
#include "core/duration.hpp"
#include "core/log_record.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace corvane {

namespace detail {

/// Writes done per second of elapsed time as a whole number scaled to a unit letter ("2k",
/// "999", "1G"); "0" when no time has passed.
void write_progress_rate(std::ostream& os, std::uint64_t done, std::uint64_t elapsed_ns);

/// Writes "percent% (done/total), rate / S".
void write_progress_counts(std::ostream& os, std::uint64_t percent, std::uint64_t done, std::uint64_t total,
                           std::uint64_t elapsed_ns);

}

/// Writes progress events as plain-output log lines, so they appear only in a verbose run and
/// are not even formatted otherwise. S needs an operator<< that names the step.
template <typename S>
class console_progress_monitor_t : public abstract_progress_monitor_consumer_t<S> {
public:
    /// The task name and label identify the monitor to its owner; no line prints them.
    console_progress_monitor_t(std::string task_name, std::string label)
        : task_name_(std::move(task_name)), label_(std::move(label))
    {
    }

    const std::string& task_name() const noexcept { return task_name_; }
    const std::string& label() const noexcept { return label_; }

    void on_progress(S step, std::uint64_t percent, std::uint64_t done, std::uint64_t total,
                     std::uint64_t elapsed_ns) override
    {
        logging::log_record_t record(logging::log_level_t::output, CORVANE_HERE);
        if (record.enabled()) {
            record.stream() << "Progress: " << step << ": ";
            detail::write_progress_counts(record.stream(), percent, done, total, elapsed_ns);
        }
    }

    void on_progress_continued(S, std::uint64_t percent, std::uint64_t done, std::uint64_t total,
                               std::uint64_t elapsed_ns) override
    {
        logging::log_record_t record(logging::log_level_t::output, CORVANE_HERE);
        if (record.enabled()) {
            record.stream() << "    ";
            detail::write_progress_counts(record.stream(), percent, done, total, elapsed_ns);
        }
    }

    void on_step_finished(S step, std::uint64_t elapsed_ns) override
    {
        logging::log_record_t record(logging::log_level_t::output, CORVANE_HERE);
        if (record.enabled()) {
            logging::write_duration(record.stream() << "    Total time in " << step << ": ", elapsed_ns);
        }
    }

    void on_finished(std::uint64_t elapsed_ns) override
    {
        logging::log_record_t record(logging::log_level_t::output, CORVANE_HERE);
        if (record.enabled()) {
            logging::write_duration(record.stream() << "    Total run time: ", elapsed_ns);
        }
    }

private:
    std::string task_name_;
    std::string label_;
};

}
