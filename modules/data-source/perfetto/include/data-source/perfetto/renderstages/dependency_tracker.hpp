#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>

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
    /// Hands out the next job uid (the first is 1). The start is a raw time of a capture clock,
    /// numbered as the frame index numbers them (0 none, 1 and 2 perf clocks, 3 signed
    /// nanoseconds since the capture start, 4 perf clock id); any other clock is the assertion
    /// failure "invalid clock_source_t".
    tracked_job_t add_job(std::uint32_t clock_source, std::uint64_t start, std::uint32_t sequence_id,
                          std::uint64_t context, std::uint64_t submission_id, std::uint64_t event_id);

private:
    /// (clock source, whole seconds)
    using bucket_key_t = std::pair<std::uint32_t, std::uint64_t>;
    /// (context, submission id)
    using stage_key_t = std::pair<std::uint64_t, std::uint64_t>;

    struct stage_key_hash_t {
        std::size_t operator()(const stage_key_t& key) const noexcept;
    };

    struct stage_t {
        std::uint64_t event_id = 0;
        std::uint32_t job_uid = 0;
    };

    using bucket_t = std::unordered_map<stage_key_t, stage_t, stage_key_hash_t>;

    std::map<std::uint32_t, std::map<bucket_key_t, bucket_t>> sequences_;
    std::uint32_t job_counter_ = 0;
};

}
