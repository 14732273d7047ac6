/*
 * Groups the L1 blocks listed by L0 entries into chains whose key ranges follow one another, and
 * gives every chain an iterator that decodes its blocks from the mapped page file.
 * make_stream_iterators filters the entries by key0 window, has the chains built and creates the
 * iterators. An iterator stands on its first entry as soon as it is constructed, which the heap in
 * db_stream_index_reader.cpp relies on when it merges overlapping chains.
 */
#include "db/read/db_l1_index_iterator.hpp"

#include "db/codec/l1_index_block.hpp"
#include "db/read/db_page_mmap_file.hpp"

#include "core/assertion_failure.hpp"

#include <utility>

namespace corvane::db::read {
namespace {

// Chooses whole blocks by overlap with the window, both ends included; a negative `from` means no
// lower bound. For 10 to 20, a block covering 5 to 10 is chosen and one covering 21 to 30 is not,
// so a chosen block can bring entries from outside the window.
bool selected(const l0_index_entry_t& entry, const key0_window_t& window)
{
    return entry.first.key0 <= window.to && (window.from < 0 || entry.last.key0 >= window.from);
}

/// Finds, for each block in turn, the first chain (in creation order) whose last key lies strictly
/// below the block's first key. A chain ending on the block's first key stays apart: the two entries
/// of that key may lie in data.db in either order (a stream reusing another's freed tail), and a
/// chain must be ordered by whole entries. A tree of minima over the chains' last keys answers that in log time,
/// so that a file full of overlapping blocks cannot make the reader quadratic.
class chain_builder_t {
public:
    // Rounds the leaf count up to a power of two: 5 chains give 8 leaves and 16 slots, with the
    // root in slot 1 and chain 0 in slot 8.
    explicit chain_builder_t(std::size_t max_chains)
    {
        while (leaves < max_chains) {
            leaves *= 2;
        }
        tree.assign(2 * leaves, unused);
    }

    // Key ranges 1-5, 3-8 and 6-9 give two chains: the second cannot follow 5, the third can and
    // joins the first. Chains never outnumber entries, so max_chains must be at least
    // entries.size(). The result is moved out, which makes a builder good for one call.
    std::vector<std::vector<l1_block_location_t>> build(std::span<const l0_index_entry_t> entries)
    {
        for (const auto& entry : entries) {
            std::size_t chain = find_first_below(entry.first);
            if (chain == chains.size()) {
                chains.emplace_back();
            }
            chains[chain].push_back(entry.l1_offset);
            set(chain, entry.last);
        }
        return std::move(chains);
    }

private:
    // Slots without a chain sort above every real key.
    using slot_t = std::pair<bool, index_key_t>;
    static constexpr slot_t unused{true, index_key_t{}};

    std::size_t find_first_below(const index_key_t& key) const
    {
        const slot_t bound{false, key};
        if (!(tree[1] < bound)) {
            return chains.size();
        }
        // The root has shown that some chain qualifies; going left whenever the left half holds
        // one leads to the lowest chain number.
        std::size_t node = 1;
        while (node < leaves) {
            node = tree[2 * node] < bound ? 2 * node : 2 * node + 1;
        }
        return node - leaves;
    }

    void set(std::size_t chain, const index_key_t& last)
    {
        std::size_t node = chain + leaves;
        tree[node] = slot_t{false, last};
        for (node /= 2; node >= 1; node /= 2) {
            tree[node] = std::min(tree[2 * node], tree[2 * node + 1]);
        }
    }

    std::size_t leaves = 1;
    std::vector<slot_t> tree;
    std::vector<std::vector<l1_block_location_t>> chains;
};

}

template <typename Entry>
db_l1_index_iterator_t<Entry>::db_l1_index_iterator_t(std::shared_ptr<const db_page_mmap_file_t> page_file,
                                                      std::vector<l1_block_location_t> chain)
    : page(std::move(page_file)), blocks(std::move(chain))
{
    CORVANE_CHECK(page != nullptr);
    CORVANE_CHECK(!blocks.empty());
    load_block(0);
    (void)advance();
}

template <typename Entry>
void db_l1_index_iterator_t<Entry>::load_block(std::size_t index)
{
    block_index = index;
    block_bytes = page->get_span(blocks[index].offset, blocks[index].size);
    rest = block_bytes;
    has_current = false;
}

// Moves on before it returns, so the entry loaded by the constructor is not repeated here.
template <typename Entry>
std::optional<Entry> db_l1_index_iterator_t<Entry>::next()
{
    if (!advance()) {
        return std::nullopt;
    }
    return current_entry;
}

// A block's first entry is read without a predecessor and later ones need the fields of the entry
// before, hence has_current is false at a block's start. The order check covers neighbours within
// a block; across blocks the order rests on the L0 keys that formed the chain. At the end
// current_entry keeps its last value.
template <typename Entry>
bool db_l1_index_iterator_t<Entry>::advance()
{
    if (rest.empty()) {
        if (block_index + 1 >= blocks.size()) {
            return false;
        }
        load_block(block_index + 1);
    }
    if (!has_current) {
        current_entry = Entry::from_fields(codec::read_l1_fields<Entry>(rest));
        has_current = true;
        return true;
    }
    const Entry next_entry = Entry::from_fields(codec::read_l1_fields<Entry>(rest, current_entry.fields()));
    const Entry* const current_index_entry = &current_entry;
    CORVANE_CHECK(*current_index_entry < next_entry);
    current_entry = next_entry;
    return true;
}

template <typename Entry>
std::vector<std::unique_ptr<db_l1_index_iterator_t<Entry>>> make_stream_iterators(
    const std::shared_ptr<const db_page_mmap_file_t>& page_file,
    std::span<const l0_index_entry_t> entries,
    std::optional<key0_window_t> window)
{
    // Entries outside the window are checked too; an empty block would leave advance() nothing to
    // decode after load_block.
    for (const auto& entry : entries) {
        CORVANE_CHECK(entry.l1_offset.size != 0);
    }
    std::vector<l0_index_entry_t> chosen;
    if (!window) {
        chosen.assign(entries.begin(), entries.end());
    }
    else if (window->to > window->from) {
        for (const auto& entry : entries) {
            if (selected(entry, *window)) {
                chosen.push_back(entry);
            }
        }
    }
    std::vector<std::unique_ptr<db_l1_index_iterator_t<Entry>>> result;
    if (chosen.empty()) {
        return result;
    }
    auto chains = chain_builder_t(chosen.size()).build(chosen);
    result.reserve(chains.size());
    for (auto& chain : chains) {
        result.push_back(std::make_unique<db_l1_index_iterator_t<Entry>>(page_file, std::move(chain)));
    }
    return result;
}

template class db_l1_index_iterator_t<l1_index_entry_t>;
template class db_l1_index_iterator_t<l1_value_index_entry_t>;
template std::vector<std::unique_ptr<db_l1_index_iterator_t<l1_index_entry_t>>> make_stream_iterators(
    const std::shared_ptr<const db_page_mmap_file_t>&, std::span<const l0_index_entry_t>, std::optional<key0_window_t>);
template std::vector<std::unique_ptr<db_l1_index_iterator_t<l1_value_index_entry_t>>> make_stream_iterators(
    const std::shared_ptr<const db_page_mmap_file_t>&, std::span<const l0_index_entry_t>, std::optional<key0_window_t>);

}
