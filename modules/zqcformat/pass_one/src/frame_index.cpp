#include "zqcformat/pass_one/frame_index.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/pass_one/page_prefetcher.hpp"
#include "zqcformat/pass_one/timestamp_mapper.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

namespace corvane::zqcformat::state {
namespace {

constexpr std::uint64_t max_records_before_merge = 1000;
static_assert(max_records_before_merge + 1 <= std::numeric_limits<decltype(record_range_t::record_count)>::max());
static_assert(static_cast<std::uint32_t>(clock_source_t::perf_clockid) <= std::numeric_limits<std::uint8_t>::max());
static_assert(sizeof(record_range_t) == 48);
static_assert(sizeof(frame_index_entry_t) == 48);
constexpr std::uint64_t max_merged_span_ns = 999'999;
/// The ranges of a CPU whose pages the prefetcher maps at a time.
constexpr std::size_t prefetch_step = 2048;
static_assert(frame_index_t::cpu_record_ranges_t::chunk_size % prefetch_step == 0);
/// CPUs numbered below this find their ranges through a table.
constexpr std::uint32_t dense_cpu_limit = 1024;

/// True when [offset, offset + length) lies inside a frame of frame_length bytes.
constexpr bool is_inside_frame(std::uint64_t offset, std::uint64_t length, std::uint64_t frame_length) noexcept
{
    return offset < frame_length && length <= frame_length - offset;
}

[[noreturn]] void throw_invalid_sub_frame_address()
{
    throw std::invalid_argument("Invalid sub-frame address");
}

const timestamp_tuple_t& earlier_of(const timestamp_tuple_t& a, const timestamp_tuple_t& b)
{
    return b < a ? b : a;
}

const timestamp_tuple_t& later_of(const timestamp_tuple_t& a, const timestamp_tuple_t& b)
{
    return a < b ? b : a;
}

/// Whether the range lies in the frame.
bool is_in_frame(const record_range_t& range, const frame_address_t& frame_address)
{
    return range.frame_offset == frame_address.offset && range.data_file == frame_address.data_file
           && range.frame_length == frame_address.frame_length;
}

void set_earliest(record_range_t& range, const timestamp_tuple_t& tuple)
{
    range.earliest_clock = static_cast<std::uint8_t>(tuple.clock_source);
    range.earliest_time = tuple.timestamp;
}

void set_latest(record_range_t& range, const timestamp_tuple_t& tuple)
{
    range.latest_clock = static_cast<std::uint8_t>(tuple.clock_source);
    range.latest_time = tuple.timestamp;
}

/// Whether a range from earliest to latest may still take records: under a millisecond of one
/// clock, or with either end unset.
bool spans_less_than_a_millisecond(const timestamp_tuple_t& earliest, const timestamp_tuple_t& latest)
{
    if (!earliest.is_set() || !latest.is_set()) {
        return true;
    }
    CORVANE_CHECK(earliest.clock_source == latest.clock_source);
    if (earliest.clock_source == clock_source_t::monotonic_delta) {
        const auto delta = static_cast<std::int64_t>(latest.timestamp - earliest.timestamp);
        CORVANE_CHECK(delta >= 0);
        return static_cast<std::uint64_t>(delta) <= max_merged_span_ns;
    }
    CORVANE_CHECK(latest.timestamp >= earliest.timestamp);
    return latest.timestamp - earliest.timestamp <= max_merged_span_ns;
}

/// The replay order of entries: time, data file, offset, length, offset in frame.
bool replays_before(const frame_index_entry_t& a, const frame_index_entry_t& b)
{
    return std::tie(a.timestamp, a.frame_address.data_file, a.frame_address.offset, a.frame_address.frame_length,
                    a.from_offset)
           < std::tie(b.timestamp, b.frame_address.data_file, b.frame_address.offset, b.frame_address.frame_length,
                      b.from_offset);
}

/// The ranges of one CPU of one machine still to merge, in replay order, each with its time.
struct entry_run_t {
    vm_uid_t vm_uid;
    std::int32_t cpu;
    const frame_index_t::cpu_record_ranges_t* ranges;
    /// The chunk of the ranges that next and end lie in.
    std::size_t chunk;
    const record_range_t* next;
    const record_range_t* end;
};

entry_run_t make_run(vm_uid_t vm_uid, std::int32_t cpu, const frame_index_t::cpu_record_ranges_t& ranges)
{
    const std::span<const record_range_t> first = ranges.chunk(0);
    return {vm_uid, cpu, &ranges, 0, first.data(), first.data() + first.size()};
}

/// Steps the run to its next range; false when it has none.
bool advance(entry_run_t& run)
{
    if (++run.next != run.end) {
        return true;
    }
    if (++run.chunk == run.ranges->chunk_count()) {
        return false;
    }
    const std::span<const record_range_t> chunk = run.ranges->chunk(run.chunk);
    run.next = chunk.data();
    run.end = chunk.data() + chunk.size();
    return true;
}

/// The replay time of a range: build_entries keeps it in the range's latest time, which it no
/// longer needs, so that the times take no memory beside the ranges and the entries.
delta_timestamp_t replay_time(const record_range_t& range)
{
    return static_cast<delta_timestamp_t>(range.latest_time);
}

frame_index_entry_t range_entry(const entry_run_t& run)
{
    const record_range_t& range = *run.next;
    return {{range.data_file, range.frame_offset + range.records_offset_in_frame, range.records_length}, run.vm_uid,
            replay_time(range), 0, 0, run.cpu, true};
}

/// Whether each entry of the run replays before the next. Times never fall along a run and
/// ranges of one CPU lie at distinct places when pass one adds them, so this holds unless two
/// ranges start at one place.
bool is_in_replay_order(const entry_run_t& run)
{
    entry_run_t at = run;
    for (frame_index_entry_t previous = range_entry(at); advance(at);) {
        frame_index_entry_t current = range_entry(at);
        if (!replays_before(previous, current)) {
            return false;
        }
        previous = current;
    }
    return true;
}

/// Appends the sorted whole-frame entries and the runs to out in replay order. No two entries
/// share a place, so the order is the one a sort of them all gives. A tree of losers over the
/// runs' next entries keeps a capture of many CPUs at a logarithmic cost per entry: each entry
/// taken is replaced by its run's next, which meets only the losers on its way to the root.
void merge_runs(const std::vector<frame_index_entry_t>& whole, std::vector<entry_run_t>& runs,
                std::vector<frame_index_entry_t>& out)
{
    // The next entry of each run; the whole-frame entries are run runs.size(). A run that is
    // done loses to every other.
    const std::size_t whole_run = runs.size();
    const std::size_t n = runs.size() + 1;
    std::vector<frame_index_entry_t> next(n);
    std::vector<char> done(n, 0);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        next[r] = range_entry(runs[r]);
    }
    auto next_whole = whole.begin();
    if (next_whole != whole.end()) {
        next[whole_run] = *next_whole++;
    }
    // A run that is done keeps the latest time as its next, so that times mostly decide alone.
    const auto finish = [&](std::size_t r) {
        done[r] = 1;
        next[r].timestamp = static_cast<delta_timestamp_t>(std::numeric_limits<std::int64_t>::max());
    };
    const auto first = [&](std::size_t a, std::size_t b) {
        if (next[a].timestamp != next[b].timestamp) {
            return next[a].timestamp < next[b].timestamp;
        }
        if (done[a] != 0 || done[b] != 0) {
            return done[b] != 0 && done[a] == 0;
        }
        return replays_before(next[a], next[b]);
    };
    if (whole.empty()) {
        finish(whole_run);
    }
    // Node i of the tree (1 <= i < n) holds the loser of its match; the leaves, n to 2n - 1,
    // are the runs. The winner of all is kept apart.
    std::vector<std::size_t> losers(n);
    std::size_t winner = 0;
    {
        std::vector<std::size_t> winners(2 * n);
        for (std::size_t r = 0; r < n; ++r) {
            winners[n + r] = r;
        }
        for (std::size_t i = n - 1; i >= 1; --i) {
            const std::size_t a = winners[2 * i];
            const std::size_t b = winners[2 * i + 1];
            const bool a_first = first(a, b);
            winners[i] = a_first ? a : b;
            losers[i] = a_first ? b : a;
        }
        winner = n == 1 ? 0 : winners[1];
    }
    for (;;) {
        const std::size_t r = winner;
        if (done[r] != 0) {
            return;
        }
        out.push_back(next[r]);
        if (r == whole_run) {
            if (next_whole == whole.end()) {
                finish(r);
            } else {
                next[r] = *next_whole++;
            }
        } else {
            entry_run_t& run = runs[r];
            if (!advance(run)) {
                finish(r);
            } else {
                next[r] = range_entry(run);
            }
        }
        for (std::size_t i = (n + r) / 2; i >= 1; i /= 2) {
            if (first(losers[i], winner)) {
                std::swap(losers[i], winner);
            }
        }
    }
}


/// One CPU's ranges to put in file order and time for the merge.
struct cpu_ranges_task_t {
    vm_uid_t vm_uid;
    std::uint32_t cpu;
    frame_index_t::cpu_record_ranges_t* ranges;
    std::exception_ptr failure;
    bool in_replay_order = false;
};

/// std::is_sorted over the chunks' elements, without an index per element.
template <typename Less>
bool is_sorted_by(const frame_index_t::cpu_record_ranges_t& ranges, Less less)
{
    const record_range_t* previous = nullptr;
    for (std::size_t c = 0; c < ranges.chunk_count(); ++c) {
        for (const record_range_t& range : ranges.chunk(c)) {
            if (previous != nullptr && less(range, *previous)) {
                return false;
            }
            previous = &range;
        }
    }
    return true;
}

/// Puts the ranges in file order and gives each its replay time; tells whether they then
/// replay in their own order.
void prepare_cpu_ranges(cpu_ranges_task_t& task, const timestamp_mapper_t& mapper)
{
    frame_index_t::cpu_record_ranges_t& ranges = *task.ranges;
    const auto by_place = [](const record_range_t& a, const record_range_t& b) {
        return std::tie(a.data_file, a.frame_offset, a.frame_length, a.records_offset_in_frame)
               < std::tie(b.data_file, b.frame_offset, b.frame_length, b.records_offset_in_frame);
    };
    // Frames are read in file order, so the ranges mostly arrive sorted: the check spares
    // the sort its buffer, a copy of the ranges in fresh memory.
    if (!is_sorted_by(ranges, by_place)) {
        std::stable_sort(ranges.begin(), ranges.end(), by_place);
    }
    // Each CPU's ranges, once in file order and timed by the running earliest time from their
    // end, already lie in replay order: the CPUs and the whole-frame pieces are merged instead of
    // sorted together. A CPU's records replay in their own order: a range never starts after a
    // later one.
    auto running = std::numeric_limits<std::int64_t>::max();
    for (std::size_t c = ranges.chunk_count(); c-- > 0;) {
        const std::span<record_range_t> chunk = ranges.chunk(c);
        for (auto at = chunk.rbegin(); at != chunk.rend(); ++at) {
            record_range_t& range = *at;
            running = std::min(running, static_cast<std::int64_t>(mapper.map(range.earliest())));
            if (!is_inside_frame(range.records_offset_in_frame, range.records_length, range.frame_length)) {
                throw_invalid_sub_frame_address();
            }
            range.latest_time = static_cast<std::uint64_t>(running);
        }
    }
    task.in_replay_order = is_in_replay_order(make_run(task.vm_uid, static_cast<std::int32_t>(task.cpu), ranges));
}

/// Runs the tasks on up to helper_threads threads beside the caller, who takes its share in
/// finish(). Without helpers, or when none can start, the caller runs them all.
class cpu_ranges_workers_t {
public:
    cpu_ranges_workers_t(std::vector<cpu_ranges_task_t>& tasks, const timestamp_mapper_t& mapper,
                         unsigned helper_threads)
        : tasks_(tasks), mapper_(mapper)
    {
        const std::size_t wanted = std::min<std::size_t>(helper_threads, tasks.size() > 0 ? tasks.size() - 1 : 0);
        try {
            threads_.reserve(wanted);
            while (threads_.size() < wanted) {
                threads_.emplace_back([this] { work(); });
            }
        }
        catch (...) {
            // Fewer helpers (no thread or no memory to start one): the caller does the rest.
        }
    }
    cpu_ranges_workers_t(const cpu_ranges_workers_t&) = delete;
    cpu_ranges_workers_t& operator=(const cpu_ranges_workers_t&) = delete;
    ~cpu_ranges_workers_t() { finish(); }

    /// Takes the tasks no helper took and waits for the helpers.
    void finish() noexcept
    {
        work();
        for (std::thread& thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }

private:
    void work() noexcept
    {
        for (std::size_t t; (t = next_.fetch_add(1)) < tasks_.size();) {
            try {
                prepare_cpu_ranges(tasks_[t], mapper_);
            }
            catch (...) {
                tasks_[t].failure = std::current_exception();
            }
        }
    }

    std::vector<cpu_ranges_task_t>& tasks_;
    const timestamp_mapper_t& mapper_;
    std::atomic<std::size_t> next_ {0};
    std::vector<std::thread> threads_;
};

}

void frame_index_t::insert_frame(const frame_address_t& frame_address, vm_uid_t vm_uid, std::int32_t device_no,
                                 std::uint64_t offset_in_frame, const timestamp_tuple_t& tuple)
{
    auto& pieces = whole_frames_[vm_uid];
    if (!pieces.empty() && pieces.back().frame_address == frame_address) {
        auto& last = pieces.back();
        if (last.from_offset == offset_in_frame) {
            if (tuple < last.timestamp) {
                last.timestamp = tuple;
            }
            return;
        }
        last.end_offset = offset_in_frame;
    }
    pieces.push_back({frame_address, tuple, offset_in_frame, frame_address.frame_length, device_no});
}

frame_index_t::cpu_record_ranges_t& frame_index_t::find_ranges(vm_uid_t vm_uid, std::uint32_t cpu)
{
    if (cached_vm_uid_ != vm_uid) {
        cached_cpus_.clear();
    }
    cpu_record_ranges_t* ranges = cpu < cached_cpus_.size() ? cached_cpus_[cpu] : nullptr;
    if (ranges == nullptr) {
        ranges = &record_ranges_[vm_uid][cpu];
        if (cpu < dense_cpu_limit) {
            if (cpu >= cached_cpus_.size()) {
                cached_cpus_.resize(cpu + 1, nullptr);
            }
            cached_cpus_[cpu] = ranges;
        }
    }
    cached_ranges_ = ranges;
    cached_vm_uid_ = vm_uid;
    cached_cpu_ = cpu;
    return *ranges;
}

void frame_index_t::add_records(const frame_address_t& frame_address, const record_address_t& record_address,
                                vm_uid_t vm_uid, const timestamp_tuple_t& tuple, std::uint32_t cpu)
{
    constexpr std::uint64_t max_32 = std::numeric_limits<std::uint32_t>::max();
    CORVANE_CHECK(frame_address.frame_length <= max_32);
    CORVANE_CHECK(record_address.record_offset_in_frame <= max_32
                  && record_address.record_length <= max_32 - record_address.record_offset_in_frame);
    const auto record_offset = static_cast<std::uint32_t>(record_address.record_offset_in_frame);
    const auto record_length = static_cast<std::uint32_t>(record_address.record_length);
    auto& ranges = ranges_of(vm_uid, cpu);
    if (!ranges.empty() && is_in_frame(ranges.back(), frame_address)) {
        auto& last_entry = ranges.back();
        const std::uint64_t end = std::uint64_t{last_entry.records_offset_in_frame} + last_entry.records_length;
        if (record_offset < end) {
            if (end != std::uint64_t{record_offset} + record_length) {
                throw assertion_failure_t(
                    "(last_entry.frame_address != frame_address) || ((last_entry.records_offset_in_frame + "
                    "last_entry.records_length) <= record_address.record_offset_in_frame) || "
                    "((last_entry.records_offset_in_frame + last_entry.records_length) == "
                    "(record_address.record_offset_in_frame + record_address.record_length))",
                    CORVANE_HERE);
            }
            // A re-reported tail of the range: it is covered already.
            set_earliest(last_entry, earlier_of(last_entry.earliest(), tuple));
            set_latest(last_entry, later_of(last_entry.latest(), tuple));
            return;
        }
        if (record_offset == end) {
            const timestamp_tuple_t earliest = earlier_of(last_entry.earliest(), tuple);
            const timestamp_tuple_t latest = later_of(last_entry.latest(), tuple);
            if (last_entry.record_count <= max_records_before_merge && spans_less_than_a_millisecond(earliest, latest)) {
                set_earliest(last_entry, earliest);
                set_latest(last_entry, latest);
                last_entry.records_length = record_offset + record_length - last_entry.records_offset_in_frame;
                ++last_entry.record_count;
                return;
            }
        }
    }
    record_range_t& range = ranges.emplace_back();
    if (prefetcher_ != nullptr && ranges.size() % prefetch_step == 1 && ranges.size() > prefetch_step) [[unlikely]] {
        // A CPU of many ranges: the pages of its next ones fault on the prefetcher's thread, not
        // on this one. A CPU of few maps none ahead, so it holds no more pages than it fills.
        const std::span<std::byte> spare = ranges.spare_bytes();
        prefetcher_->add_writable(spare.first(std::min(spare.size(), prefetch_step * sizeof(record_range_t))));
    }
    range.frame_offset = frame_address.offset;
    range.data_file = frame_address.data_file;
    range.frame_length = static_cast<std::uint32_t>(frame_address.frame_length);
    range.records_offset_in_frame = record_offset;
    range.records_length = record_length;
    range.record_count = 1;
    set_earliest(range, tuple);
    set_latest(range, tuple);
}

void frame_index_t::add_sub_frame(const frame_address_t& frame_address, const external_channel_t& channel,
                                  std::uint64_t offset_in_frame, std::uint64_t length)
{
    if (!is_inside_frame(offset_in_frame, length, frame_address.frame_length)) {
        throw_invalid_sub_frame_address();
    }
    external_sub_frames_[channel].push_back({frame_address.data_file, frame_address.offset + offset_in_frame, length});
}

void frame_index_t::add_aux_sub_frame(const frame_address_t& frame_address, std::uint64_t vm_key,
                                      std::int32_t device_no, std::uint64_t aux_offset, std::uint64_t aux_length,
                                      std::uint64_t offset_in_frame, std::uint64_t bytes_in_frame)
{
    if (aux_length == 0) {
        return;
    }
    auto& pieces = spe_aux_pieces_[vm_key][device_no];
    if (!pieces.empty()) {
        const auto& last_entry = pieces.back();
        // Offsets come from the capture: a last piece whose end does not fit 64 bits overlaps
        // everything after it.
        const bool end_fits = last_entry.aux_length <= std::numeric_limits<std::uint64_t>::max() - last_entry.aux_offset;
        if (!end_fits || last_entry.aux_offset + last_entry.aux_length > aux_offset) {
            throw assertion_failure_t("(last_entry.aux_offset + last_entry.aux_length) <= aux_offset", CORVANE_HERE);
        }
    }
    if (!is_inside_frame(offset_in_frame, bytes_in_frame, frame_address.frame_length)) {
        throw_invalid_sub_frame_address();
    }
    pieces.push_back({frame_address.data_file, frame_address.offset + offset_in_frame, bytes_in_frame, aux_offset,
                      aux_length});
}

frame_index_t::external_sub_frames_t frame_index_t::take_external_sub_frames()
{
    external_sub_frames_t taken = std::move(external_sub_frames_);
    external_sub_frames_.clear();
    return taken;
}

std::vector<frame_index_entry_t> build_entries(frame_index_t& index, const timestamp_mapper_t& mapper,
                                              unsigned helper_threads, capture::perfprotocol::page_prefetcher_t* prefetcher)
{
    std::size_t total = 0;
    for (const auto& [vm_uid, pieces] : index.whole_frames_) {
        total += pieces.size();
    }
    std::size_t range_count = 0;
    std::vector<cpu_ranges_task_t> tasks;
    for (auto& [vm_uid, cpus] : index.record_ranges_) {
        for (auto& [cpu, ranges] : cpus) {
            range_count += ranges.size();
            if (!ranges.empty()) {
                tasks.push_back({vm_uid, cpu, &ranges, nullptr, false});
            }
        }
    }
    std::vector<frame_index_entry_t> whole;
    whole.reserve(total);
    total += range_count;
    std::vector<frame_index_entry_t> entries;
    entries.reserve(total);
    // Whatever the prefetcher was given of the ranges or the replay order is done before either
    // goes, however this ends.
    const struct prefetcher_drain_t {
        capture::perfprotocol::page_prefetcher_t* prefetcher;
        ~prefetcher_drain_t()
        {
            if (prefetcher != nullptr) {
                prefetcher->wait_idle();
            }
        }
    } drain {prefetcher};

    // The CPUs' ranges are prepared on the helpers while this thread turns the pieces into
    // entries; a failure is thrown once all are done, the first in the order of a run on one
    // thread: the pieces, then the machines and CPUs in turn.
    std::exception_ptr whole_failure;
    {
        cpu_ranges_workers_t workers(tasks, mapper, helper_threads);
        try {
            // The pieces go as soon as they are entries: the replay order is the largest thing held.
            const frame_index_t::whole_frame_pieces_t pieces_by_machine = std::move(index.whole_frames_);
            index.whole_frames_.clear();
            for (const auto& [vm_uid, pieces] : pieces_by_machine) {
                for (const auto& entry : pieces) {
                    CORVANE_CHECK(entry.from_offset < entry.end_offset);
                    CORVANE_CHECK(entry.end_offset <= entry.frame_address.frame_length);
                    // A frame's last piece ends at its length: so the frame's length fits the entry.
                    CORVANE_CHECK(entry.end_offset <= std::numeric_limits<std::uint32_t>::max());
                    whole.push_back({entry.frame_address, vm_uid, mapper.map(entry.timestamp),
                                     static_cast<std::uint32_t>(entry.from_offset),
                                     static_cast<std::uint32_t>(entry.end_offset - entry.from_offset),
                                     entry.device_no, false});
                }
            }
            std::sort(whole.begin(), whole.end(), replays_before);
        }
        catch (...) {
            whole_failure = std::current_exception();
        }
        workers.finish();
    }
    if (whole_failure) {
        std::rethrow_exception(whole_failure);
    }
    std::vector<entry_run_t> runs;
    runs.reserve(tasks.size());
    bool in_replay_order = true;
    for (const cpu_ranges_task_t& task : tasks) {
        if (task.failure) {
            std::rethrow_exception(task.failure);
        }
        in_replay_order = in_replay_order && task.in_replay_order;
        runs.push_back(make_run(task.vm_uid, static_cast<std::int32_t>(task.cpu), *task.ranges));
    }
    if (prefetcher != nullptr) {
        prefetcher->add_writable(std::as_writable_bytes(std::span(entries.data(), entries.capacity())));
    }

    if (in_replay_order) {
        merge_runs(whole, runs, entries);
    } else {
        // Ranges of a CPU that start at one place: everything is sorted together. Entries
        // that compare equal then are equal in every field.
        entries.insert(entries.end(), whole.begin(), whole.end());
        for (entry_run_t run : runs) {
            do {
                entries.push_back(range_entry(run));
            } while (advance(run));
        }
        std::sort(entries.begin(), entries.end(), replays_before);
    }

    index.whole_frames_.clear();
    if (prefetcher != nullptr) {
        prefetcher->wait_idle();
    }
    index.record_ranges_.clear();
    index.cached_ranges_ = nullptr;
    index.cached_cpus_.clear();
    return entries;
}

}
