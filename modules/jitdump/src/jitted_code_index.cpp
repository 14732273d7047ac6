#include "jitdump/jitted_code_index.hpp"

#include <algorithm>
#include <limits>

namespace corvane::jitdump {

namespace {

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
        bool open_end = record.code_size > std::numeric_limits<std::uint64_t>::max() - addr;
        if (!open_end) {
            end = addr + record.code_size;
        }
        if (has_higher && (open_end || end > higher)) {
            end = higher;
            open_end = false;
        }
        if (open_end || end > addr) {
            out.push_back({&record, addr, end, open_end});
        }
        has_higher = true;
        higher = addr;
    }
}

}

std::uint32_t jitted_code_index_t::process_index_t::paint(std::uint32_t node, std::size_t lo,
                                                          std::size_t hi, std::size_t from,
                                                          std::size_t to, std::uint32_t value)
{
    node_t copy = nodes[node];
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

jitted_code_index_t::jitted_code_index_t(const jitted_code_map_t& map)
{
    std::vector<span_t> spans;
    std::vector<std::size_t> bucket_ends;
    for (const auto& [pid, time_map] : map.processes) {
        spans.clear();
        bucket_ends.clear();
        process_index_t& index = processes_[pid];
        for (auto it = time_map.rbegin(); it != time_map.rend(); ++it) { // oldest first
            bucket_spans(it->second, spans);
            bucket_ends.push_back(spans.size());
            index.times.push_back(it->first);
        }
        for (const span_t& s : spans) {
            index.bounds.push_back(s.start);
            if (!s.open_end) {
                index.bounds.push_back(s.end);
            }
        }
        std::sort(index.bounds.begin(), index.bounds.end());
        index.bounds.erase(std::unique(index.bounds.begin(), index.bounds.end()), index.bounds.end());

        const std::size_t leaves = index.bounds.size();
        const auto position = [&](std::uint64_t bound) {
            return static_cast<std::size_t>(
                std::lower_bound(index.bounds.begin(), index.bounds.end(), bound) - index.bounds.begin());
        };
        index.nodes.emplace_back();
        std::uint32_t root = 0;
        std::size_t next = 0;
        for (const std::size_t bucket_end : bucket_ends) {
            for (; next < bucket_end; ++next) {
                const span_t& s = spans[next];
                index.paints.push_back(s.record);
                root = index.paint(root, 0, leaves, position(s.start), s.open_end ? leaves : position(s.end),
                                   static_cast<std::uint32_t>(index.paints.size()));
            }
            index.roots.push_back(root);
        }
    }
}

const jitted_code_record_t* jitted_code_index_t::find(std::int32_t pid, std::uint64_t time,
                                                      std::uint64_t address) const
{
    const auto found = processes_.find(pid);
    if (found == processes_.end()) {
        return nullptr;
    }
    const process_index_t& index = found->second;
    const auto version = std::upper_bound(index.times.begin(), index.times.end(), time);
    const auto bound = std::upper_bound(index.bounds.begin(), index.bounds.end(), address);
    if (version == index.times.begin() || bound == index.bounds.begin()) {
        return nullptr;
    }
    const std::size_t leaf = static_cast<std::size_t>(bound - index.bounds.begin()) - 1;
    std::uint32_t node = index.roots[static_cast<std::size_t>(version - index.times.begin()) - 1];
    std::uint32_t best = 0;
    std::size_t lo = 0;
    std::size_t hi = index.bounds.size();
    while (node != 0) {
        best = std::max(best, index.nodes[node].paint);
        if (hi - lo == 1) {
            break;
        }
        const std::size_t mid = lo + (hi - lo) / 2;
        if (leaf < mid) {
            node = index.nodes[node].left;
            hi = mid;
        } else {
            node = index.nodes[node].right;
            lo = mid;
        }
    }
    return best == 0 ? nullptr : index.paints[best - 1];
}

}
