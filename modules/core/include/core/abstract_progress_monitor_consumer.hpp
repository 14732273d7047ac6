/*
 * Receives progress events as virtual calls, with the step type left to the template argument so
 * each task can report its own steps.
 */
#pragma once

#include <cstdint>

namespace corvane {

/// The consumer side of progress reporting; elapsed times are nanoseconds.
template <typename S>
class abstract_progress_monitor_consumer_t {
public:
    virtual ~abstract_progress_monitor_consumer_t() = default;
    virtual void on_progress(S step, std::uint64_t percent, std::uint64_t done, std::uint64_t total,
                             std::uint64_t elapsed_ns) = 0;
    // The console monitor ignores step here and prints only indented counts, whereas its
    // on_progress names the step.
    virtual void on_progress_continued(S step, std::uint64_t percent, std::uint64_t done, std::uint64_t total,
                                       std::uint64_t elapsed_ns) = 0;
    virtual void on_step_finished(S step, std::uint64_t elapsed_ns) = 0;
    virtual void on_finished(std::uint64_t elapsed_ns) = 0;
};

}
