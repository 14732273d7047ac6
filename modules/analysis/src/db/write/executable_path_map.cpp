/*
 * Keeps a sorted list of address ranges that do not overlap, each tied to an executable path and a
 * file offset. An insert overrides what it overlaps, trimming or splitting older ranges, then
 * joins the new range to neighbours that continue it. A lookup tries the places of its last hit
 * and last miss before it searches. Both are checked against the current list on each use, so
 * insert need not reset them.
 */
#include "analysis/db/write/executable_path_map.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace corvane::analysis::db::write {
namespace {

using mapping_t = executable_path_map_t::mapping_t;

/// Whether right starts where left ends, in the same file, at the file offset left would reach.
bool continues(const mapping_t& left, const mapping_t& right) noexcept
{
    return left.end() == right.address && left.page_offset + left.length == right.page_offset &&
           same_executable_path(left.record, right.record);
}

}

bool same_executable_path(const executable_path_t* left, const executable_path_t* right) noexcept
{
    // Two null pointers count as the same path; past this point a single null means different
    // paths.
    if (left == right) {
        return true;
    }
    if (left == nullptr || right == nullptr) {
        return false;
    }
    return left->id == right->id && left->name_offset == right->name_offset && left->path == right->path;
}

void executable_path_map_t::insert(std::uint64_t page_offset,
                                   std::uint64_t address,
                                   std::uint64_t length,
                                   const executable_path_t* record)
{
    if (length == 0) {
        return;
    }
    const std::uint64_t new_start = address;
    const std::uint64_t new_end = address + length;
    // Catches a range that wraps: address 0xfffffffffffff000 with length 0x2000 would end at
    // 0x1000, below its start.
    CORVANE_CHECK(new_start <= new_end);

    // [first, last) are the mappings the new range overlaps.
    const auto first = std::partition_point(mappings_.begin(), mappings_.end(),
                                            [&](const mapping_t& m) { return m.end() <= new_start; });
    const auto last = std::partition_point(first, mappings_.end(),
                                           [&](const mapping_t& m) { return m.address < new_end; });

    // At most three pieces replace the overlapped mappings. Inserting [0x2000, 0x3000) into one
    // mapping [0x1000, 0x5000) at file offset 0 leaves [0x1000, 0x2000) at offset 0, the new
    // range, and [0x3000, 0x5000) at offset 0x2000.
    std::array<mapping_t, 3> replacement;
    std::size_t count = 0;
    std::size_t added = 0;
    if (first != last && first->address < new_start) {
        replacement[count++] = {first->page_offset, first->address, new_start - first->address, first->record};
    }
    // The new range's place among the pieces: 1 when a head was kept, else 0.
    added = count;
    replacement[count++] = {page_offset, new_start, length, record};
    if (first != last) {
        const mapping_t& back = *(last - 1);
        if (back.end() > new_end) {
            // The tail's file offset advances by what was cut off its front.
            replacement[count++] = {back.page_offset + (new_end - back.address), new_end, back.end() - new_end,
                                    back.record};
        }
    }

    // Kept as an index because the erase and insert below can invalidate first.
    auto position = static_cast<std::size_t>(first - mappings_.begin());
    const auto at = mappings_.erase(first, last);
    mappings_.insert(at, replacement.begin(), replacement.begin() + static_cast<std::ptrdiff_t>(count));
    position += added;

    // The right neighbour is merged first, so position still names the new range when the left one
    // is tried.
    if (position + 1 < mappings_.size() && continues(mappings_[position], mappings_[position + 1])) {
        mappings_[position].length += mappings_[position + 1].length;
        mappings_.erase(mappings_.begin() + static_cast<std::ptrdiff_t>(position + 1));
    }
    if (position > 0 && continues(mappings_[position - 1], mappings_[position])) {
        mappings_[position - 1].length += mappings_[position].length;
        mappings_.erase(mappings_.begin() + static_cast<std::ptrdiff_t>(position));
    }
}

const executable_path_map_t::mapping_t* executable_path_map_t::find(std::uint64_t address) const noexcept
{
    // Mappings never overlap, so the one found last is the answer whenever it holds the address,
    // whatever was inserted since.
    if (last_found_ < mappings_.size()) {
        const mapping_t& last = mappings_[last_found_];
        // The start is compared first so that the subtraction cannot wrap.
        if (last.address <= address && address - last.address < last.length) {
            return &last;
        }
    }
    // Likewise a gap between the neighbours it lay between last time holds no mapping now.
    if (last_gap_ <= mappings_.size() && (last_gap_ == 0 || mappings_[last_gap_ - 1].end() <= address)
        && (last_gap_ == mappings_.size() || address < mappings_[last_gap_].address)) {
        return nullptr;
    }
    // Finds the first mapping that ends after address; it holds address unless it starts above it.
    const auto it = std::partition_point(mappings_.begin(), mappings_.end(),
                                         [&](const mapping_t& m) { return m.end() <= address; });
    if (it == mappings_.end() || it->address > address) {
        last_gap_ = static_cast<std::size_t>(it - mappings_.begin());
        return nullptr;
    }
    last_found_ = static_cast<std::size_t>(it - mappings_.begin());
    return &*it;
}

}
