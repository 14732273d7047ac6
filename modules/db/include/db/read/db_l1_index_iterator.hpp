#pragma once

#include "db/codec/l0_index_entry.hpp"
#include "db/codec/l1_index_entry.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace corvane::db::read {

class db_page_mmap_file_t;

/// A key0 window for selecting L1 blocks: a block is kept when it overlaps [from, to]; a negative
/// `from` means no lower bound, and `to` not above `from` selects nothing.
struct key0_window_t {
    std::int64_t from = 0;
    std::int64_t to = 0;
};

/// Walks one chain of L1 blocks of a stream, whose blocks follow each other in key order. It is
/// positioned on the chain's first entry when made.
template <typename Entry>
class db_l1_index_iterator_t {
public:
    db_l1_index_iterator_t(std::shared_ptr<const db_page_mmap_file_t> page_file, std::vector<l1_block_location_t> chain);

    const Entry& current() const noexcept { return current_entry; }

    /// Moves to the entry after the current one and returns it, or nothing at the chain's end.
    std::optional<Entry> next();

    /// Moves to the entry after the current one; false at the chain's end, where the current
    /// entry stays.
    bool advance();

private:
    void load_block(std::size_t index);

    std::shared_ptr<const db_page_mmap_file_t> page;
    std::vector<l1_block_location_t> blocks;
    std::span<const std::byte> block_bytes;
    std::size_t block_index = 0;
    std::span<const std::byte> rest;
    Entry current_entry{};
    // Whether the current block's first (absolute) entry was decoded, so later ones are deltas.
    bool has_current = false;
};

/// The iterators over one stream's L0 entries (sorted), optionally only the blocks that overlap
/// a key0 window: blocks are chained greedily, each joining the first chain whose last key is not
/// above its first key, and every chain becomes one iterator.
template <typename Entry>
std::vector<std::unique_ptr<db_l1_index_iterator_t<Entry>>> make_stream_iterators(
    const std::shared_ptr<const db_page_mmap_file_t>& page_file,
    std::span<const l0_index_entry_t> entries,
    std::optional<key0_window_t> window = std::nullopt);

extern template class db_l1_index_iterator_t<l1_index_entry_t>;
extern template class db_l1_index_iterator_t<l1_value_index_entry_t>;
extern template std::vector<std::unique_ptr<db_l1_index_iterator_t<l1_index_entry_t>>> make_stream_iterators(
    const std::shared_ptr<const db_page_mmap_file_t>&, std::span<const l0_index_entry_t>, std::optional<key0_window_t>);
extern template std::vector<std::unique_ptr<db_l1_index_iterator_t<l1_value_index_entry_t>>> make_stream_iterators(
    const std::shared_ptr<const db_page_mmap_file_t>&, std::span<const l0_index_entry_t>, std::optional<key0_window_t>);

}
