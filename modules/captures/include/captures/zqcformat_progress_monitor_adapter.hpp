#pragma once

#include "captures/generic_db_generation_progress_step.hpp"
#include "captures/zqcformat_progress_step.hpp"
#include "core/abstract_progress_monitor_consumer.hpp"

#include <array>
#include <cstdint>

namespace corvane::captures {

/// Consumes the fine-grained progress of database generation and forwards it as the generic
/// steps. The five indexing sub-steps fold into one indexing step: its percentage runs 0 to 100
/// across them, done/total count sub-steps out of 5, and its elapsed time accumulates the
/// time of every sub-step; only the last sub-step reports the step finished.
class zqcformat_progress_monitor_adapter_t final
    : public abstract_progress_monitor_consumer_t<zqcformat::capture::zqcformat_progress_step_t> {
public:
    using step_t = zqcformat::capture::zqcformat_progress_step_t;
    using generic_consumer_t = abstract_progress_monitor_consumer_t<generic_db_generation_progress_step_t>;

    /// The generic consumer is not owned and must outlive the adapter.
    explicit zqcformat_progress_monitor_adapter_t(generic_consumer_t& generic_consumer) noexcept
        : generic_consumer_(generic_consumer)
    {
    }

    void on_progress(step_t step, std::uint64_t percent, std::uint64_t done, std::uint64_t total,
                     std::uint64_t elapsed_ns) override;
    void on_progress_continued(step_t step, std::uint64_t percent, std::uint64_t done, std::uint64_t total,
                               std::uint64_t elapsed_ns) override;
    void on_step_finished(step_t step, std::uint64_t elapsed_ns) override;
    void on_finished(std::uint64_t elapsed_ns) override;

private:
    static constexpr std::size_t indexing_steps = 5;

    /// Longest elapsed time seen per indexing sub-step, and their sum, for one family of events.
    struct indexing_time_t {
        std::array<std::uint64_t, indexing_steps> max{};
        std::uint64_t total = 0;

        /// Takes the elapsed time of sub-step k and returns the accumulated indexing time.
        std::uint64_t add(std::size_t k, std::uint64_t elapsed_ns) noexcept;
    };

    generic_consumer_t& generic_consumer_;
    indexing_time_t progress_time_;
    indexing_time_t continued_time_;
};

}
