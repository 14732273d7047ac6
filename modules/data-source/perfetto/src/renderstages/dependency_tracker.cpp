/*
 * Gives each job a uid and links it to the latest earlier job with the same context and
 * submission. Each sequence keeps a sorted map of buckets, one per clock source and whole second.
 * add_job first drops buckets that are too old, then records the job in its own bucket, and
 * searches the older buckets if that one held no match. Emptied tables go through a spare list
 * shared by all sequences.
 */
#include "data-source/perfetto/renderstages/dependency_tracker.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/perfetto/renderstages/cam_hierarchy_manager.hpp"

#include <algorithm>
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
        // The sign is tested before the cast, because a negative time read as unsigned would
        // become a huge second and push out the buckets of its sequence.
        return signed_start <= 0 ? 0 : static_cast<std::uint64_t>(signed_start) / nanoseconds_per_second;
    }
    default:
        CORVANE_FAIL("invalid clock_source_t");
    }
}

}

// The mask works as a modulo because grow() keeps the slot count a power of two. It keeps just the
// low bits, so the shifts fold the high bits into them first. The table must have slots when this
// is called.
std::size_t dependency_tracker_t::bucket_t::home(std::uint64_t context, std::uint64_t submission_id) const noexcept
{
    std::uint64_t h = context * 0x9E3779B97F4A7C15ull ^ submission_id;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

std::optional<std::uint32_t> dependency_tracker_t::bucket_t::find(std::uint64_t context,
                                                                 std::uint64_t submission_id) const noexcept
{
    // This also covers a table that has no slots yet, where the probe below would have nothing to
    // index.
    if (size_ == 0) {
        return std::nullopt;
    }
    // Single stages are not removed from a table, so the first free slot proves that the key is
    // absent.
    for (std::size_t at = home(context, submission_id);; at = (at + 1) & (slots_.size() - 1)) {
        const stage_t& slot = slots_[at];
        if (!slot.used) {
            return std::nullopt;
        }
        if (slot.context == context && slot.submission_id == submission_id) {
            return slot.job_uid;
        }
    }
}

std::optional<std::uint32_t> dependency_tracker_t::bucket_t::exchange(std::uint64_t context,
                                                                     std::uint64_t submission_id,
                                                                     std::uint32_t job_uid)
{
    // At most half full, so probes stay short and always end at a free slot.
    if (2 * (size_ + 1) > slots_.size()) {
        // The first insert makes 16 slots. They hold 8 stages; the ninth gives 2 * 9 > 16 and
        // doubles the table to 32.
        grow();
    }
    for (std::size_t at = home(context, submission_id);; at = (at + 1) & (slots_.size() - 1)) {
        stage_t& slot = slots_[at];
        if (!slot.used) {
            slot = stage_t{context, submission_id, job_uid, true};
            ++size_;
            return std::nullopt;
        }
        if (slot.context == context && slot.submission_id == submission_id) {
            const std::uint32_t previous = slot.job_uid;
            slot.job_uid = job_uid;
            return previous;
        }
    }
}

void dependency_tracker_t::bucket_t::grow()
{
    std::vector<stage_t> old(std::max<std::size_t>(16, 2 * slots_.size()));
    // After the swap slots_ is the larger, empty table, so home() below already uses the new mask.
    // The old keys are distinct, so a free slot is enough and no key is compared.
    old.swap(slots_);
    for (const stage_t& stage : old) {
        if (stage.used) {
            std::size_t at = home(stage.context, stage.submission_id);
            while (slots_[at].used) {
                at = (at + 1) & (slots_.size() - 1);
            }
            slots_[at] = stage;
        }
    }
}

void dependency_tracker_t::bucket_t::clear() noexcept
{
    std::fill(slots_.begin(), slots_.end(), stage_t{});
    size_ = 0;
}

tracked_job_t dependency_tracker_t::add_job(std::uint32_t clock_source, std::uint64_t start,
                                            std::uint32_t sequence_id, std::uint64_t context,
                                            std::uint64_t submission_id, std::uint64_t /*event_id*/)
{
    const std::uint64_t seconds = whole_seconds(clock_source, start);
    auto& buckets = sequences_[sequence_id];
    // The subtraction stops at 0 instead of wrapping: second 7 keeps buckets from 5 on, second 1
    // keeps them from 0.
    const bucket_key_t oldest_kept{clock_source, seconds < window_seconds ? 0 : seconds - window_seconds};
    // Keys sort by clock source first, so buckets of lower clock sources are dropped too. What
    // stays in front of the job's bucket therefore has the same clock and is at most two seconds
    // older.
    const auto kept = buckets.lower_bound(oldest_kept);
    for (auto dropped = buckets.begin(); dropped != kept; ++dropped) {
        // A sequence holds the current second and two before.
        if (spare_buckets_.size() < (window_seconds + 1) * sequences_.size()) {
            dropped->second.clear();
            spare_buckets_.push_back(std::move(dropped->second));
        }
    }
    buckets.erase(buckets.begin(), kept);

    auto bucket = buckets.find(bucket_key_t{clock_source, seconds});
    if (bucket == buckets.end()) {
        bucket_t fresh;
        if (!spare_buckets_.empty()) {
            fresh = std::move(spare_buckets_.back());
            spare_buckets_.pop_back();
        }
        bucket = buckets.emplace(bucket_key_t{clock_source, seconds}, std::move(fresh)).first;
    }
    const std::uint32_t job_uid = ++job_counter_;

    // The exchange records the job even when no dependency is found. A match in the same second is
    // newer than those in earlier buckets, so the search can end here.
    if (const auto previous = bucket->second.exchange(context, submission_id, job_uid)) {
        return {job_uid, *previous};
    }
    // The reversed iterator starts at the bucket just before the job's own and goes back in time,
    // so the nearest second wins. For one key at seconds 5, 7 and 10, the second job depends on
    // the first, while the third has no dependency because buckets before 8 are gone.
    for (auto earlier = std::make_reverse_iterator(bucket); earlier != buckets.rend(); ++earlier) {
        const auto found = earlier->second.find(context, submission_id);
        if (found && *found != no_cam_uid) {
            return {job_uid, *found};
        }
    }
    return {job_uid, no_cam_uid};
}

}
