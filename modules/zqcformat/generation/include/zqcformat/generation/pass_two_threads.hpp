#pragma once

#include <cstdint>

namespace corvane::zqcformat::capture {

/// How many threads pass two may take.
enum class pass_two_threads_t : std::uint8_t {
    /// One: the replay writes as it goes (a serialized run).
    one,
    /// Two where the capture gives the consumer side enough work to pay for handing it over.
    by_capture,
    /// Two whenever a second thread is there to be had.
    two,
};

/// Whether pass two's consumer side (the thread and process model and the database streams) runs
/// on a thread of its own, given what pass one counted and the hardware threads. A counter value
/// costs the consumer far more than its decoding costs the replay, while on a recording of
/// samples alone the hand-over cost more than it saved: by capture, two threads need a few block
/// counter values per perf record.
[[nodiscard]] bool runs_consumer_thread(pass_two_threads_t threads, std::uint64_t block_counter_values,
                                        std::uint64_t perf_records, unsigned hardware_threads) noexcept;

}
