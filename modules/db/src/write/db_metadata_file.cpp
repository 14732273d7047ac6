/*
 * Starts the index file as a chunk stream with an alignment of 1, so records follow the file
 * header, written first, without padding.
 */
#include "db/write/db_metadata_file.hpp"

#include "db/codec/db_metadata_record.hpp"

namespace corvane::db::write {

template <typename Strategy, typename ChunkStream>
db_metadata_file_t<Strategy, ChunkStream>::db_metadata_file_t(boost::nowide::ofstream output)
    : chunks(std::move(output), 1)
{
    chunks.append(index_file_header);
}

template class db_metadata_file_t<single_threaded_writer_strategy_t>;
template class db_metadata_file_t<multi_threaded_writer_strategy_t>;

}
