/*
 * Turns what the timestamp tracker gathered into a mapper that places clock values on the
 * capture's timeline. make_timestamp_mapper requires the summary, chooses the base of the perf
 * clock, and converts each observed range to deltas whose union gives the earliest delta and the
 * duration. SPE timer counts take a longer way, through sync points to raw monotonic time and then
 * to a delta. The mapper is a snapshot, so it has to be made after the last time is observed.
 */
#include "zqcformat/pass_one/timestamp_mapper.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "zqcformat/pass_one/timestamp_range.hpp"
#include "zqcformat/pass_one/timestamp_tracker.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

namespace corvane::zqcformat::state {
namespace {

constexpr std::uint64_t ns_per_second = 1'000'000'000;
constexpr std::uint64_t max_delta = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

/// x - base when x lies above base, else 0; capped at the largest delta time, which keeps the
/// earliest delta and the duration of a hostile capture non-negative.
std::uint64_t since(std::uint64_t x, std::uint64_t base) noexcept
{
    return x > base ? std::min(x - base, max_delta) : 0;
}

// Both ends are enough, because since() never reverses the order of two values. An empty range is
// left out, as its min and max are no observed times.
void extend_converted(timestamp_range_t& bounds, const timestamp_range_t& range, std::uint64_t base) noexcept
{
    if (!range.empty()) {
        bounds.extend(since(range.min, base));
        bounds.extend(since(range.max, base));
    }
}

// Chooses the perf clock value that counts as capture time 0. The summary must be set, since it is
// dereferenced here; make_timestamp_mapper checks that first.
std::uint64_t perf_clock_base(const timestamp_tracker_t& tracker)
{
    const auto& sync = tracker.modern_sync_tracker();
    // The offset of the sync thread is preferred, but only once both an offset and the thread's id
    // are known.
    if (!sync.disabled() && sync.offset() != pelluxd_modern_sync_thread_tracker_t::no_offset && sync.sync_tid() != 0) {
        return sync.offset();
    }
    const auto& perf_clock = tracker.range(clock_source_t::perf_clock);
    // With nosync the daemon's times are measured from the summary's monotonic time, so they have
    // no say in this base.
    if (tracker.summary_data()->nosync) {
        return perf_clock.empty() ? 0 : perf_clock.min;
    }
    // Without a sync thread the earliest perf-domain time is taken as capture time 0.
    const auto& daemon = tracker.range(clock_source_t::daemon_perf_clock);
    if (perf_clock.empty()) {
        return daemon.empty() ? 0 : daemon.min;
    }
    return daemon.empty() ? perf_clock.min : std::min(perf_clock.min, daemon.min);
}

}

// Reduces 10^9 / freq to lowest terms, which keeps the products in monotonic_raw_ns small. A
// frequency of 25,000,000 gives the multiplier 40 and the divisor 1. The points must be in
// ascending order of vcount, as find_point searches them by bisection.
spe_timestamp_mapper_t::spe_timestamp_mapper_t(std::vector<sync_point_t> sync_points, std::uint64_t freq)
    : sync_points_(std::move(sync_points))
{
    CORVANE_CHECK(!sync_points_.empty());
    CORVANE_CHECK(freq != 0);
    const std::uint64_t g = std::gcd(freq, ns_per_second);
    ns_multiplier_ = ns_per_second / g;
    ns_divisor_ = freq / g;
}

// Finds the last point at or below t, starting with the one used last, as neighbouring counts
// mostly share it. With points at 100, 200 and 300, a count of 250 gives index 1 and a count of 50
// gives index 0.
std::size_t spe_timestamp_mapper_t::find_point(std::uint64_t t)
{
    const std::size_t n = sync_points_.size();
    const auto cached = static_cast<std::size_t>(last_index_);
    std::size_t first = 0;
    if (sync_points_[cached].vcount <= t) {
        if (cached + 1 == n || sync_points_[cached + 1].vcount > t) {
            return cached;
        }
        // The next point is also at or below t, so the search can start there instead of at the
        // beginning.
        first = cached + 1;
    }
    const auto above = std::upper_bound(sync_points_.begin() + static_cast<std::ptrdiff_t>(first), sync_points_.end(), t,
                                        [](std::uint64_t count, const sync_point_t& p) { return count < p.vcount; });
    // Below every point: the first one converts it.
    const std::size_t found = above == sync_points_.begin() ? 0 : static_cast<std::size_t>(above - sync_points_.begin()) - 1;
    last_index_ = found;
    return found;
}

// Adds the scaled distance from the sync point to its raw time. With 40 ns per count and a point
// of count 1000 at 50000 ns, count 1010 gives 50400 and count 990 gives 49600. A result outside 64
// unsigned bits gives nullopt.
std::optional<std::uint64_t> spe_timestamp_mapper_t::monotonic_raw_ns(std::uint64_t t)
{
    const sync_point_t& p = sync_points_[find_point(t)];
    // In 128 bits: the counts times the multiplier exceed 64 bits after seconds of uptime unless
    // the frequency shares most of its factors with 10^9.
    using wide_t = __int128;
    const wide_t scaled_t = static_cast<wide_t>(static_cast<unsigned __int128>(t) * ns_multiplier_ / ns_divisor_);
    const wide_t scaled_p = static_cast<wide_t>(static_cast<unsigned __int128>(p.vcount) * ns_multiplier_ / ns_divisor_);
    const wide_t ns = static_cast<wide_t>(p.clock_monotonic_raw) + scaled_t - scaled_p;
    if (ns < 0 || ns > static_cast<wide_t>(std::numeric_limits<std::uint64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(ns);
}

// May be called only when the tracker had SPE sync points, as no mapper is built otherwise.
delta_timestamp_t timestamp_mapper_t::map_spe(std::uint64_t timer_count)
{
    auto& timesync_info = *this;
    CORVANE_CHECK(timesync_info.spe_timestamp_mapper);
    const auto ns = spe_timestamp_mapper->monotonic_raw_ns(timer_count);
    if (!ns) {
        return delta_timestamp_t::before_start;
    }
    return map_from_base(*ns, monotonic_time);
}

void timestamp_mapper_t::fail_unexpected_clock_source()
{
    CORVANE_FAIL("unexpected clock source");
}

timestamp_mapper_t make_timestamp_mapper(const timestamp_tracker_t& tracker)
{
    const auto& summary = tracker.summary_data();
    if (!summary) {
        throw codec_exception_t(codec_error_t::no_summary_frame);
    }
    timestamp_mapper_t mapper;
    mapper.monotonic_time = summary->monotonic_time;
    mapper.clock_monotonic_start = summary->clock_monotonic_start;
    mapper.nosync = summary->nosync;
    mapper.perf_clock_base = perf_clock_base(tracker);

    const std::uint64_t p = mapper.perf_clock_base;
    // One unsigned comparison for "within a second of the monotonic start, on either side". With a
    // start of 5.0 s, a base of 4.5 s gives 0.5 s and passes, while 3.5 s wraps round to a huge
    // number and fails.
    mapper.perf_clock_is_monotonic = p - mapper.monotonic_time + ns_per_second <= 2 * ns_per_second;

    timestamp_range_t bounds;
    const std::uint64_t monotonic = mapper.monotonic_time;
    // Under nosync the daemon's times are monotonic even where the perf clock is not, so the two
    // ranges can need different bases.
    extend_converted(bounds, tracker.range(clock_source_t::daemon_perf_clock),
                     mapper.perf_clock_is_monotonic || mapper.nosync ? monotonic : p);
    extend_converted(bounds, tracker.range(clock_source_t::perf_clock), mapper.perf_clock_is_monotonic ? monotonic : p);
    extend_converted(bounds, tracker.range(clock_source_t::perf_clockid), monotonic);
    // Pass one keeps no negative monotonic deltas.
    extend_converted(bounds, tracker.range(clock_source_t::monotonic_delta), 0);
    // When nothing was observed, both fields keep their defaults.
    if (!bounds.empty()) {
        mapper.earliest_monotonic_delta = static_cast<std::int64_t>(bounds.min);
        mapper.vm_duration = static_cast<std::int64_t>(bounds.max - bounds.min);
    }

    const auto& spe = tracker.spe_sync_tracker();
    if (!spe.sync_points().empty()) {
        std::vector<spe_timestamp_mapper_t::sync_point_t> points;
        points.reserve(spe.sync_points().size());
        // The points are copied in the tracker's order, on which the search in find_point relies.
        for (const auto& [vcount, raw] : spe.sync_points()) {
            points.push_back({vcount, raw});
        }
        mapper.spe_timestamp_mapper.emplace(std::move(points), spe.freq());
    }
    return mapper;
}

analysis::db::write::timesync_info_t make_timesync_info(const timestamp_mapper_t& mapper)
{
    analysis::db::write::timesync_info_t info;
    info.earliest_monotonic_delta = mapper.earliest_monotonic_delta;
    info.start_offset = 0;
    info.duration = mapper.vm_duration;
    info.monotonic_start = mapper.clock_monotonic_start;
    return info;
}

}
