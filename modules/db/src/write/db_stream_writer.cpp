#include "db/write/db_stream_writer.hpp"

#include "db/codec/db_metadata_record.hpp"
#include "db/codec/l1_index_block.hpp"

#include "core/log_record.hpp"

#include <algorithm>
#include <exception>

namespace corvane::db::write {
namespace {

// A block closes at 8 MiB of in-memory entries, or past 4 KiB when its key0 span exceeds this.
constexpr std::uint64_t max_block_bytes = 8 * 1024 * 1024;
constexpr std::uint64_t min_spanning_block_bytes = 4096;
constexpr std::uint64_t max_block_key0_span = 1'000'000;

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
    metadata.reset();
    records.reset();
    data.reset();
}

template <typename Strategy, typename Entry>
void db_stream_writer_t<Strategy, Entry>::push(const Entry& entry)
{
    if (pending.empty()) {
        sorted = true;
        min_key0 = entry.key0;
        max_key0 = entry.key0;
    }
    else {
        sorted = sorted && entry_less(pending.back(), entry);
        min_key0 = std::min(min_key0, entry.key0);
        max_key0 = std::max(max_key0, entry.key0);
    }
    pending.push_back(entry);

    constexpr std::uint64_t entry_bytes = 8 * Entry::field_count;
    const std::uint64_t n = pending.size();
    // max >= min, so the unsigned difference is the exact span even across the whole range.
    const std::uint64_t span = static_cast<std::uint64_t>(max_key0) - static_cast<std::uint64_t>(min_key0);
    if (n >= max_block_bytes / entry_bytes ||
        (n > min_spanning_block_bytes / entry_bytes && span > max_block_key0_span)) {
        close_block();
    }
}

template <typename Strategy, typename Entry>
void db_stream_writer_t<Strategy, Entry>::flush()
{
    if (!pending.empty()) {
        close_block();
    }
    pending.shrink_to_fit();
    block.shrink_to_fit();
}

template <typename Strategy, typename Entry>
void db_stream_writer_t<Strategy, Entry>::close_block()
{
    if (!sorted) {
        std::sort(pending.begin(), pending.end(), [](const Entry& a, const Entry& b) { return entry_less(a, b); });
        sorted = true;
    }
    codec::encode_l1_block<Entry>(pending, block);
    const std::uint64_t position = data->append(block);
    const l0_index_entry_t l0{pending.front().key(), pending.back().key(), {position, block.size()}};
    metadata->append(codec::encode_l0_index_record(stream_id, l0).bytes());
    pending.clear();
    block.clear();
}

template class db_stream_writer_t<single_threaded_writer_strategy_t, l1_index_entry_t>;
template class db_stream_writer_t<single_threaded_writer_strategy_t, l1_value_index_entry_t>;
template class db_stream_writer_t<multi_threaded_writer_strategy_t, l1_index_entry_t>;
template class db_stream_writer_t<multi_threaded_writer_strategy_t, l1_value_index_entry_t>;

}
