/*
 * Holds the data and index files of a database, gives out the ids of directories and streams, and
 * records each new id in the index file. Ids come from one counter under the root lock, while the
 * records are appended after it is released. Threads write data through buffered streams onto the
 * shared data file. close has to come last, once nobody else holds either file.
 */
#include "db/write/db_root_base.hpp"

#include "db/codec/db_metadata_record.hpp"

#include "core/assertion_failure.hpp"

#include <mutex>

namespace corvane::db::write {
namespace {

constexpr std::uint64_t data_alignment = 64;

}

template <typename Strategy>
db_root_core_t<Strategy>::db_root_core_t(boost::nowide::ofstream data_db, boost::nowide::ofstream index_db)
    : data_stream(std::make_shared<chunk_stream_type>(std::move(data_db), data_alignment)),
      metadata(std::make_shared<metadata_file_type>(std::move(index_db))),
      next_id(first_entry_id)
{
    if constexpr (std::is_same_v<Strategy, single_threaded_writer_strategy_t>) {
        // The one stream that stands for every thread's is created with the root.
        (void)get_thread_chunk_stream();
    }
}

template <typename Strategy>
db_root_core_t<Strategy>::~db_root_core_t() = default;

template <typename Strategy>
void db_root_core_t<Strategy>::append_hierarchy(std::uint64_t parent, std::uint64_t key, bool stream, std::uint64_t id)
{
    const auto type = stream ? db_metadata_entry_type_t::stream : db_metadata_entry_type_t::directory;
    metadata->append(codec::encode_hierarchy_record(parent, key, type, id).bytes());
}

// try_emplace looks the key up and claims it in one step, so two threads asking for the same
// directory get the same id. next_id moves only on insertion: a known directory uses up no id and
// adds no record.
template <typename Strategy>
std::uint64_t db_root_core_t<Strategy>::get_or_create_directory(std::uint64_t parent, std::uint64_t key)
{
    std::uint64_t id = 0;
    {
        const std::lock_guard guard(lock);
        auto& children = directories[parent];
        const auto [it, inserted] = children.try_emplace(key, next_id);
        if (!inserted) {
            return it->second;
        }
        id = next_id++;
    }
    // Appended after the root lock is released: readers accept hierarchy records in any order.
    append_hierarchy(parent, key, false, id);
    return id;
}

// Unlike a directory, a stream key may be used only once within its directory; a repeat fails the
// check before an id is used. Directories and streams share the counter, so an id names one or the
// other.
template <typename Strategy>
std::uint64_t db_root_core_t<Strategy>::create_stream_id(std::uint64_t directory, std::uint64_t key)
{
    std::uint64_t id = 0;
    {
        const std::lock_guard guard(lock);
        auto& children = streams[directory];
        const bool inserted = children.try_emplace(key, next_id).second;
        CORVANE_CHECK(inserted);
        id = next_id++;
    }
    append_hierarchy(directory, key, true, id);
    return id;
}

template <typename Strategy>
std::shared_ptr<typename db_root_core_t<Strategy>::buffered_chunk_stream_type>
db_root_core_t<Strategy>::make_buffered_chunk_stream(std::uint64_t minimum_buffer_size) const
{
    return std::make_shared<buffered_chunk_stream_type>(data_stream, minimum_buffer_size);
}

template <typename Strategy>
std::shared_ptr<typename db_root_core_t<Strategy>::buffered_chunk_stream_type>
db_root_core_t<Strategy>::get_thread_chunk_stream()
{
    return thread_streams.get([this] { return make_buffered_chunk_stream(large_chunk_buffer_size); });
}

template <typename Strategy>
void db_root_core_t<Strategy>::close()
{
    // The buffered streams still hold data for data_stream and a reference to it. They must be
    // flushed and then dropped before the use counts are checked.
    thread_streams.for_each([](buffered_chunk_stream_type& stream) { stream.flush(); });
    thread_streams.clear();
    // Anyone still holding a file could write after it is closed, and that write would be lost.
    CORVANE_CHECK(data_stream.use_count() == 1);
    CORVANE_CHECK(metadata.use_count() == 1);
    metadata->close();
    data_stream->close();
}

template class db_root_core_t<single_threaded_writer_strategy_t>;
template class db_root_core_t<multi_threaded_writer_strategy_t>;

}
