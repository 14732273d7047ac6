#pragma once

#include "zqcformat/pass_two/event_variant.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two::bench {

/// A stream of context switches, idle changes and thread properties on a few CPUs, cut into
/// per-CPU pieces that are replayed by their start time, so that the pieces of different CPUs
/// overlap as they do in real captures: events reach the queue out of order within a few
/// milliseconds, never below a time already flushed.
class synthetic_event_stream_t {
public:
    synthetic_event_stream_t(std::uint32_t cpus, std::uint32_t events_per_piece, std::uint32_t threads,
                             std::uint64_t seed)
        : cpus_(cpus), events_per_piece_(events_per_piece), threads_(threads), random_(seed)
    {
        for (std::uint32_t cpu = 0; cpu < cpus; ++cpu) {
            cpus_[cpu] = static_cast<std::int64_t>(cpu) * 1'000;
        }
    }

    /// Pushes the events of the next piece (the one with the smallest start time) through
    /// push(time, payload) and returns the piece's start time.
    template <class Push>
    std::int64_t next(Push&& push)
    {
        const auto it = std::min_element(cpus_.begin(), cpus_.end());
        const auto cpu = static_cast<std::uint32_t>(it - cpus_.begin());
        const std::int64_t start = *it;
        std::int64_t t = start;
        for (std::uint32_t i = 0; i < events_per_piece_; ++i) {
            push_event(t, cpu, push);
            // About 50,000 events a second per CPU, in gaps of 0 to 40 us.
            t += static_cast<std::int64_t>(random_() % 40'000);
        }
        *it = t;
        return start;
    }

private:
    template <class Push>
    void push_event(std::int64_t t, std::uint32_t cpu, Push& push)
    {
        const std::uint64_t dice = random_();
        const auto tid = static_cast<std::uint32_t>(100 + (dice >> 8) % threads_);
        // Threads come in processes of eight.
        const std::uint32_t pid = tid - (tid % 8);
        switch (dice % 100) {
            case 0: {
                thread_properties_event_t<task_id_t> properties;
                properties.task = {pid, true, tid};
                properties.name = "worker-" + std::to_string(tid % 64);
                properties.executable_path = "/usr/bin/service-" + std::to_string(pid % 32);
                push(t, std::move(properties));
                return;
            }
            case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9:
                push(t, idle_event_t{cpu, (dice & 0x100) != 0});
                return;
            default:
                push(t, thread_context_switch_event_t<task_id_t>{{pid, true, tid}, cpu, static_cast<std::uint32_t>(dice & 1)});
                return;
        }
    }

    std::vector<std::int64_t> cpus_;
    std::uint32_t events_per_piece_;
    std::uint32_t threads_;
    std::mt19937_64 random_;
};

}
