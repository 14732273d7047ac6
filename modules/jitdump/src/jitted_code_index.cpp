/*
 * Builds per-process tables from a jitted code map that tell which record covers an address at a
 * given time. The constructor cuts each bucket into disjoint spans, splits the address line at
 * their starts and ends, and paints the spans onto the resulting ranges from oldest to newest. The
 * number of paints decides between a list per range and a persistent tree, and find picks the
 * matching search. The tables point at the map's records, which must therefore stay in place while
 * the index is used.
 */
#include "jitdump/jitted_code_index.hpp"

#include <algorithm>
#include <limits>

namespace corvane::jitdump {

namespace {

// Half-open: end is the first address past the span and means nothing when open_end is set.
struct span_t {
    const jitted_code_record_t* record;
    std::uint64_t start;
    std::uint64_t end;
    bool open_end; // runs to the top of the address space
};

/// The part of each record of a bucket that a lookup in that bucket can reach: from its start up
/// to the end of its code or the next higher start, whichever comes first.
void bucket_spans(const jitted_code_map_t::address_map_t& bucket, std::vector<span_t>& out)
{
    bool has_higher = false;
    std::uint64_t higher = 0;
    for (const auto& [addr, record] : bucket) { // highest address first
        std::uint64_t end = 0;
        // Compares without adding, since addr + code_size could wrap. Code ending exactly at 2^64
        // is open too, as that end does not fit in 64 bits.
        bool open_end = record.code_size > std::numeric_limits<std::uint64_t>::max() - addr;
        if (!open_end) {
            end = addr + record.code_size;
        }
        // Code at 0x1000 of size 0x1800 would end at 0x2800; with another record at 0x2000 it is
        // cut there, so this bucket does not answer 0x2500 from the lower record.
        if (has_higher && (open_end || end > higher)) {
            end = higher;
            open_end = false;
        }
        if (open_end || end > addr) {
            out.push_back({&record, addr, end, open_end});
        }
        // Also done for a record of size 0: it gives no span but still cuts the records below it,
        // because a lookup considers only the highest start.
        has_higher = true;
        higher = addr;
    }
}

}

// Paints leaves [from, to) below a node that spans [lo, hi) and returns the index of its new
// version. Only the nodes visited are copied; untouched subtrees are shared, and older roots keep
// showing their own state.
std::uint32_t jitted_code_index_t::process_index_t::paint(std::uint32_t node, std::size_t lo,
                                                          std::size_t hi, std::size_t from,
                                                          std::size_t to, std::uint32_t value)
{
    // A copy, not a reference: the recursive calls append to nodes and may reallocate it.
    node_t copy = nodes[node];
    // Older paints further down stay where they are; find_in_tree sorts that out by taking the
    // largest number on its path.
    if (from <= lo && hi <= to) {
        copy.paint = value;
    } else {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (from < mid) {
            copy.left = paint(copy.left, lo, mid, from, to, value);
        }
        if (to > mid) {
            copy.right = paint(copy.right, mid, hi, from, to, value);
        }
    }
    nodes.push_back(copy);
    return static_cast<std::uint32_t>(nodes.size() - 1);
}

jitted_code_index_t::jitted_code_index_t(const jitted_code_map_t& map) : jitted_code_index_t(map, 0, true) {}

// A limit of 0 sends each process with at least one span to the tree.
jitted_code_index_t::jitted_code_index_t(const jitted_code_map_t& map, std::uint64_t max_range_paints)
    : jitted_code_index_t(map, max_range_paints, false)
{
}

jitted_code_index_t::jitted_code_index_t(const jitted_code_map_t& map, std::uint64_t max_range_paints, bool per_span)
{
    std::vector<span_t> spans;
    std::vector<std::size_t> bucket_ends;
    std::vector<std::uint64_t> bucket_times;
    std::vector<std::size_t> span_from;
    std::vector<std::size_t> span_to;
    for (const auto& [pid, time_map] : map.processes) {
        spans.clear();
        bucket_ends.clear();
        bucket_times.clear();
        process_index_t& index = processes_[pid];
        // Both layouts rely on this order: lists must end up oldest first, and later paints need
        // larger numbers.
        for (auto it = time_map.rbegin(); it != time_map.rend(); ++it) { // oldest first
            bucket_spans(it->second, spans);
            // Buckets that give 2, 0 and 1 spans yield the ends 2, 2 and 3.
            bucket_ends.push_back(spans.size());
            bucket_times.push_back(it->first);
        }
        for (const span_t& s : spans) {
            index.bounds.push_back(s.start);
            if (!s.open_end) {
                index.bounds.push_back(s.end);
            }
        }
        std::sort(index.bounds.begin(), index.bounds.end());
        index.bounds.erase(std::unique(index.bounds.begin(), index.bounds.end()), index.bounds.end());
        index.bound_buckets = sorted_key_buckets_t(index.bounds, 4);

        // Range i runs from bounds[i] up to the next bound, the last one to the top of the address
        // space. With bounds 0x1000, 0x2000 and 0x3000, a span from 0x1000 to 0x3000 covers ranges
        // 0 and 1.
        const std::size_t leaves = index.bounds.size();
        const auto position = [&](std::uint64_t bound) {
            return static_cast<std::size_t>(
                std::lower_bound(index.bounds.begin(), index.bounds.end(), bound) - index.bounds.begin());
        };
        span_from.clear();
        span_to.clear();
        std::uint64_t range_paints = 0;
        for (const span_t& s : spans) {
            span_from.push_back(position(s.start));
            span_to.push_back(s.open_end ? leaves : position(s.end));
            range_paints += span_to.back() - span_from.back();
        }

        // Overlapping code (reused addresses) multiplies the paints per range; beyond the budget
        // the tree's logarithmic size wins.
        const std::uint64_t budget = per_span ? 4 * spans.size() + 1024 : max_range_paints;
        // The second test is there because range_first holds 32-bit offsets.
        if (range_paints <= budget && range_paints <= std::numeric_limits<std::uint32_t>::max()) {
            // Each span paints its ranges in turn; spans come oldest bucket first, so every
            // range's paints end up oldest first.
            std::vector<std::uint32_t>& first = index.range_first;
            first.assign(leaves + 1, 0);
            for (std::size_t i = 0; i < spans.size(); ++i) {
                for (std::size_t r = span_from[i]; r < span_to[i]; ++r) {
                    // Counted one slot up so that the running sum below turns counts into starts:
                    // 2, 0 and 1 paints give 0, 2, 2, 3.
                    ++first[r + 1];
                }
            }
            for (std::size_t r = 0; r < leaves; ++r) {
                first[r + 1] += first[r];
            }
            // Write positions that advance per range, while first keeps the starts for lookups.
            std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
            index.range_paints.resize(range_paints);
            std::size_t bucket = 0;
            for (std::size_t i = 0; i < spans.size(); ++i) {
                // A loop rather than a single step, since buckets without spans have to be
                // skipped.
                while (i >= bucket_ends[bucket]) {
                    ++bucket;
                }
                for (std::size_t r = span_from[i]; r < span_to[i]; ++r) {
                    index.range_paints[next[r]++] = {bucket_times[bucket], spans[i].record};
                }
            }
            continue;
        }

        index.times = bucket_times;
        // Node 0 must exist before the first paint, because a link of 0 stands for an unpainted
        // subtree.
        index.nodes.emplace_back();
        std::uint32_t root = 0;
        std::size_t next = 0;
        for (const std::size_t bucket_end : bucket_ends) {
            for (; next < bucket_end; ++next) {
                index.paints.push_back(spans[next].record);
                root = index.paint(root, 0, leaves, span_from[next], span_to[next],
                                   static_cast<std::uint32_t>(index.paints.size()));
            }
            // A bucket without spans repeats the previous root, which keeps roots aligned with
            // times.
            index.roots.push_back(root);
        }
    }
}

bool jitted_code_index_t::has_range_paints(std::int32_t pid) const
{
    const auto found = processes_.find(pid);
    // With per-range paints range_first has leaves + 1 elements, so only a tree process leaves it
    // empty.
    return found != processes_.end() && !found->second.range_first.empty();
}

const jitted_code_record_t* jitted_code_index_t::find(std::int32_t pid, std::uint64_t time,
                                                      std::uint64_t address) const
{
    const auto found = processes_.find(pid);
    if (found == processes_.end()) {
        return nullptr;
    }
    const process_index_t& index = found->second;
    const std::uint64_t above = index.bound_buckets.first_above(index.bounds.data(), address);
    if (above == 0) {
        return nullptr;
    }
    // An address past the last end falls into the last range, which has paints only if some span
    // is open-ended.
    const std::size_t range = static_cast<std::size_t>(above) - 1;
    return index.range_first.empty() ? index.find_in_tree(range, time) : index.find_in_range(range, time);
}

const jitted_code_record_t* jitted_code_index_t::process_index_t::find_in_range(std::size_t range,
                                                                                std::uint64_t time) const
{
    // The newest paint at or before time; paints are oldest first, and most ranges have one.
    const range_paint_t* const first = range_paints.data() + range_first[range];
    const range_paint_t* it = range_paints.data() + range_first[range + 1];
    while (it != first) {
        --it;
        if (it->time <= time) {
            return it->record;
        }
    }
    return nullptr;
}

const jitted_code_record_t* jitted_code_index_t::process_index_t::find_in_tree(std::size_t range,
                                                                               std::uint64_t time) const
{
    // Picks the state after the last bucket at or before time: with times 10, 20 and 30, a lookup
    // at 25 uses roots[1].
    const auto version = std::upper_bound(times.begin(), times.end(), time);
    if (version == times.begin()) {
        return nullptr;
    }
    std::uint32_t node = roots[static_cast<std::size_t>(version - times.begin()) - 1];
    std::uint32_t best = 0;
    std::size_t lo = 0;
    std::size_t hi = bounds.size();
    while (node != 0) {
        // A newer paint may sit above or below an older one on the path, so the largest number
        // wins, not the deepest.
        best = std::max(best, nodes[node].paint);
        if (hi - lo == 1) {
            break;
        }
        const std::size_t mid = lo + (hi - lo) / 2;
        if (range < mid) {
            node = nodes[node].left;
            hi = mid;
        } else {
            node = nodes[node].right;
            lo = mid;
        }
    }
    return best == 0 ? nullptr : paints[best - 1];
}

}
