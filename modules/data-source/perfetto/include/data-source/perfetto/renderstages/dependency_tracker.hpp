#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::ds::perfetto::renderstages {

/// The uid of a new job and the job it depends on (0xFFFFFFFF for none).
struct tracked_job_t {
    std::uint32_t job_uid = 0;
    std::uint32_t dependency_uid = 0;

    friend bool operator==(const tracked_job_t&, const tracked_job_t&) = default;
};

/// Chains the render stages of one submission: given jobs in start order, each job depends on
/// the latest earlier job of the same sequence, context and submission that started in the same
/// whole second or in one of the two before it. Older stages are forgotten as jobs arrive, so the
/// tracker holds about two seconds of jobs per sequence.
class dependency_tracker_t {
public:
    /// Hands out the next job uid (the first is 1). The event id names the stage for the producer
    /// only; no chain depends on it, so it is not kept. The start is a raw time of a capture clock,
    /// numbered as the frame index numbers them (0 none, 1 and 2 perf clocks, 3 signed
    /// nanoseconds since the capture start, 4 perf clock id); any other clock is the assertion
    /// failure "invalid clock_source_t".
    tracked_job_t add_job(std::uint32_t clock_source, std::uint64_t start, std::uint32_t sequence_id,
                          std::uint64_t context, std::uint64_t submission_id, std::uint64_t event_id);

private:
    /// (clock source, whole seconds)
    using bucket_key_t = std::pair<std::uint32_t, std::uint64_t>;

    /// The stages of one whole second by (context, submission id): an open-addressing table, as
    /// every job looks up to three of them.
    class bucket_t {
    public:
        struct stage_t {
            std::uint64_t context = 0;
            std::uint64_t submission_id = 0;
            std::uint32_t job_uid = 0;
            bool used = false;
        };

        /// The job uid of the key's stage, or none.
        [[nodiscard]] std::optional<std::uint32_t> find(std::uint64_t context, std::uint64_t submission_id) const noexcept;
        /// Makes the job the key's stage; gives the job uid of the stage it replaces, if any.
        std::optional<std::uint32_t> exchange(std::uint64_t context, std::uint64_t submission_id,
                                              std::uint32_t job_uid);
        /// Empties the table and keeps its room.
        void clear() noexcept;

    private:
        [[nodiscard]] std::size_t home(std::uint64_t context, std::uint64_t submission_id) const noexcept;
        void grow();

        std::vector<stage_t> slots_;
        std::size_t size_ = 0;
    };

    std::map<std::uint32_t, std::map<bucket_key_t, bucket_t>> sequences_;
    /// Tables of dropped buckets, emptied, for the next new ones: as many as the sequences use at
    /// a time, so that steady streams stop allocating.
    std::vector<bucket_t> spare_buckets_;
    std::uint32_t job_counter_ = 0;
};

}
