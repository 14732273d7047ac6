/*
 * Turns the pending entries of one stream into index blocks: close_block sorts and encodes them,
 * appends the block to the data file, and adds a record with its key range and position to the
 * index file. flush does this for a partly filled block, and destruction or move assignment does
 * it through release. A null metadata pointer marks a writer that was moved from or released and
 * has nothing left to write.
 */
#include "db/write/db_stream_writer.hpp"

#include "db/codec/db_metadata_record.hpp"
#include "db/codec/l1_index_block.hpp"

#include "core/log_record.hpp"

#include <algorithm>
#include <exception>

namespace corvane::db::write {
namespace {

// Entries out of order are mostly a few places late (streams fed by several CPUs in turn): up
// to this many moves per entry they are put in place one by one, beyond it the block is sorted.
constexpr std::size_t max_insertion_moves_per_entry = 16;

}

template <typename Strategy, typename Entry>
db_stream_writer_t<Strategy, Entry>::db_stream_writer_t(std::shared_ptr<metadata_file_type> metadata_file,
                                                        std::shared_ptr<buffered_chunk_stream_type> record_stream,
                                                        std::shared_ptr<chunk_stream_type> data_stream,
                                                        std::uint64_t id)
    : metadata(std::move(metadata_file)), records(std::move(record_stream)), data(std::move(data_stream)), stream_id(id)
{
    CORVANE_CHECK(metadata != nullptr);
    CORVANE_CHECK(records != nullptr);
    CORVANE_CHECK(data != nullptr);
}

// Taking the pointers leaves other with a null metadata, so its destructor writes nothing. Its
// pending entries are cleared explicitly instead of relying on what a move leaves behind.
template <typename Strategy, typename Entry>
db_stream_writer_t<Strategy, Entry>::db_stream_writer_t(db_stream_writer_t&& other) noexcept
    : metadata(std::move(other.metadata)),
      records(std::move(other.records)),
      data(std::move(other.data)),
      block(std::move(other.block)),
      pending(std::move(other.pending)),
      min_key0(other.min_key0),
      max_key0(other.max_key0),
      sorted(other.sorted),
      stream_id(other.stream_id)
{
    other.pending.clear();
}

template <typename Strategy, typename Entry>
db_stream_writer_t<Strategy, Entry>& db_stream_writer_t<Strategy, Entry>::operator=(db_stream_writer_t&& other) noexcept
{
    if (this != &other) {
        // The entries this writer still holds belong to its old stream and files, so they are
        // written before the members are replaced. Without the self-assignment test this would
        // drop the writer's own pointers.
        release();
        metadata = std::move(other.metadata);
        records = std::move(other.records);
        data = std::move(other.data);
        block = std::move(other.block);
        pending = std::move(other.pending);
        other.pending.clear();
        min_key0 = other.min_key0;
        max_key0 = other.max_key0;
        sorted = other.sorted;
        stream_id = other.stream_id;
    }
    return *this;
}

template <typename Strategy, typename Entry>
db_stream_writer_t<Strategy, Entry>::~db_stream_writer_t()
{
    release();
}

// Writes what is left and lets go of the files without throwing. A failure marks the files
// instead, so that closing them reports it.
template <typename Strategy, typename Entry>
void db_stream_writer_t<Strategy, Entry>::release() noexcept
{
    if (metadata == nullptr) {
        return;
    }
    try {
        flush();
    }
    catch (const std::exception& e) {
        // Both files are marked: the block goes to data.db, its l0_index record to index.db.
        data->mark_failed();
        metadata->mark_failed();
        CORVANE_LOG(error) << "Failed to write the last index block of a database stream: " << e.what();
    }
    // Makes a second release a no-op, and gives up the references that db_root_core_t::close does
    // not tolerate.
    metadata.reset();
    records.reset();
    data.reset();
}

template <typename Strategy, typename Entry>
void db_stream_writer_t<Strategy, Entry>::flush()
{
    if (!pending.empty()) {
        close_block();
    }
    // Memory is returned as well, so an idle writer keeps no buffers.
    pending.shrink_to_fit();
    block.clear();
    block.shrink_to_fit();
}

// An insertion sort that gives up when it gets expensive. With 1000 entries the budget is 16000
// moves: entries one place late cost one move each and stay far below it, while a reversed block
// exceeds it and is finished by std::sort and a merge.
template <typename Strategy, typename Entry>
void db_stream_writer_t<Strategy, Entry>::sort_pending()
{
    const auto less = [](const Entry& a, const Entry& b) { return entry_less(a, b); };
    // No two entries compare equal, so every way of sorting gives the same order.
    const std::size_t budget = max_insertion_moves_per_entry * pending.size();
    std::size_t moves = 0;
    for (std::size_t i = 1; i < pending.size(); ++i) {
        // An entry not below its predecessor is already in place and costs a single comparison.
        if (!less(pending[i], pending[i - 1])) {
            continue;
        }
        const Entry e = pending[i];
        std::size_t j = i;
        for (; j > 0 && less(e, pending[j - 1]); --j) {
            pending[j] = pending[j - 1];
        }
        pending[j] = e;
        moves += i - j;
        if (moves > budget) {
            // The front up to i is in order: sort the rest and merge the two.
            const auto rest = pending.begin() + static_cast<std::ptrdiff_t>(i + 1);
            // If i was the last index, rest is the end and both calls do nothing.
            std::sort(rest, pending.end(), less);
            std::inplace_merge(pending.begin(), rest, pending.end(), less);
            break;
        }
    }
}

// Needs at least one pending entry, since the first and last give the key range.
template <typename Strategy, typename Entry>
void db_stream_writer_t<Strategy, Entry>::close_block()
{
    // Order matters beyond the block itself: front and back are taken below as its lowest and
    // highest keys.
    if (!sorted) {
        sort_pending();
        sorted = true;
    }
    const std::size_t bound = codec::l1_block_bound<Entry>(pending.size());
    // The buffer only grows here and is reused from block to block; encoded covers just the bytes
    // the encoder produced, not the whole bound.
    if (block.size() < bound) {
        block.resize(bound);
    }
    const std::span<const std::byte> encoded(block.data(), codec::encode_l1_block_into<Entry>(pending, block.data()));
    // The block goes first because the index record needs the position that append returns.
    const std::uint64_t position = data->append(encoded);
    const l0_index_entry_t l0{pending.front().key(), pending.back().key(), {position, encoded.size()}};
    metadata->append(codec::encode_l0_index_record(stream_id, l0).bytes());
    pending.clear();
}

template class db_stream_writer_t<single_threaded_writer_strategy_t, l1_index_entry_t>;
template class db_stream_writer_t<single_threaded_writer_strategy_t, l1_value_index_entry_t>;
template class db_stream_writer_t<multi_threaded_writer_strategy_t, l1_index_entry_t>;
template class db_stream_writer_t<multi_threaded_writer_strategy_t, l1_value_index_entry_t>;

}
