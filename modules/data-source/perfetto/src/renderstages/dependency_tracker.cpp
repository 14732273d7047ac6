#include "data-source/perfetto/renderstages/dependency_tracker.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/perfetto/renderstages/cam_hierarchy_manager.hpp"

#include <functional>
#include <iterator>

namespace corvane::ds::perfetto::renderstages {
namespace {

constexpr std::uint64_t nanoseconds_per_second = 1'000'000'000;
/// How many whole seconds before its own a stage may have started to be depended on.
constexpr std::uint64_t window_seconds = 2;

std::uint64_t whole_seconds(std::uint32_t clock_source, std::uint64_t start)
{
    switch (clock_source) {
    case 0:
        return 0;
    case 1:
    case 2:
    case 4:
        return start / nanoseconds_per_second;
    case 3: {
        // Signed: a stage before the capture start lies in second 0.
        const auto signed_start = static_cast<std::int64_t>(start);
        return signed_start <= 0 ? 0 : static_cast<std::uint64_t>(signed_start) / nanoseconds_per_second;
    }
    default:
        CORVANE_FAIL("invalid clock_source_t");
    }
}

}

std::size_t dependency_tracker_t::stage_key_hash_t::operator()(const stage_key_t& key) const noexcept
{
    const std::size_t first = std::hash<std::uint64_t>{}(key.first);
    return first ^ (std::hash<std::uint64_t>{}(key.second) + 0x9E3779B97F4A7C15ull + (first << 6) + (first >> 2));
}

tracked_job_t dependency_tracker_t::add_job(std::uint32_t clock_source, std::uint64_t start,
                                            std::uint32_t sequence_id, std::uint64_t context,
                                            std::uint64_t submission_id, std::uint64_t event_id)
{
    const std::uint64_t seconds = whole_seconds(clock_source, start);
    auto& buckets = sequences_[sequence_id];
    const bucket_key_t oldest_kept{clock_source, seconds < window_seconds ? 0 : seconds - window_seconds};
    buckets.erase(buckets.begin(), buckets.lower_bound(oldest_kept));

    const auto bucket = buckets.try_emplace(bucket_key_t{clock_source, seconds}).first;
    const std::uint32_t job_uid = ++job_counter_;
    const stage_key_t key{context, submission_id};

    const auto [stage, inserted] = bucket->second.try_emplace(key, stage_t{event_id, job_uid});
    if (!inserted) {
        const std::uint32_t previous = stage->second.job_uid;
        stage->second = stage_t{event_id, job_uid};
        return {job_uid, previous};
    }
    for (auto earlier = std::make_reverse_iterator(bucket); earlier != buckets.rend(); ++earlier) {
        const auto found = earlier->second.find(key);
        if (found != earlier->second.end() && found->second.job_uid != no_cam_uid) {
            return {job_uid, found->second.job_uid};
        }
    }
    return {job_uid, no_cam_uid};
}

}
