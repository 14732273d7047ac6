#pragma once

#include "analysis/db/executable_path.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::analysis::db::write {

/// The executable mappings of one process while the database is written: sorted by address, never
/// overlapping, so that a sample address is found by binary search. Not to be confused with the
/// table of executable_paths.xml, analysis::db::executable_path_map_t, that reports read.
class executable_path_map_t {
public:
    struct mapping_t {
        /// The file offset at address.
        std::uint64_t page_offset = 0;
        std::uint64_t address = 0;
        std::uint64_t length = 0;
        const executable_path_t* record = nullptr;

        std::uint64_t end() const noexcept { return address + length; }
    };

    /// Maps [address, address + length) to record at page_offset, over whatever the range covered
    /// before: mappings it overlaps lose the covered part and keep the file offset of every
    /// address they still hold. A neighbour of the same file whose file offsets continue into the
    /// new range is merged with it. An empty range changes nothing; one that wraps past the end of
    /// the address space is a broken invariant ("new_start <= new_end").
    void insert(std::uint64_t page_offset, std::uint64_t address, std::uint64_t length, const executable_path_t* record);

    /// The mapping holding address, null when there is none. Its file offset there is
    /// address - mapping address + page offset. The frames of a call chain mostly lie in the
    /// mapping of the frame before, which is tried first, and the addresses no mapping holds (a
    /// kernel chain's built-in frames) mostly in the gap of the last miss, which is tried next; so
    /// find is not for concurrent use.
    const mapping_t* find(std::uint64_t address) const noexcept;

    void clear() noexcept { mappings_.clear(); }
    bool empty() const noexcept { return mappings_.empty(); }
    std::span<const mapping_t> mappings() const noexcept { return mappings_; }

private:
    std::vector<mapping_t> mappings_;
    /// Where find found its last mapping (any value: it is checked before use).
    mutable std::size_t last_found_ = 0;
    /// The position of the first mapping after the gap where find last missed (any value).
    mutable std::size_t last_gap_ = ~std::size_t{0};
};

/// Whether two records name the same file: the same id, file name position and text.
bool same_executable_path(const executable_path_t* left, const executable_path_t* right) noexcept;

}
