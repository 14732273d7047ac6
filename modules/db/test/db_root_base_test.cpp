/*
 * Writes databases through the write root, opens them again with open_db_root and checks ids,
 * references, stream sharing and error reports. A root takes the data and index files; directories
 * and streams are made through it and put their bytes into the same files. They must be gone
 * before close(), which insists on being the last holder of the data stream, so the tests end them
 * in inner scopes. Two strategies are covered, one stream for all threads and one stream per
 * thread.
 */
#include "db/codec/codec.hpp"
#include "db/read/db_root_base.hpp"
#include "db/write/db_keyed_stream_map.hpp"
#include "db/write/db_root_base.hpp"
#include "db/write/db_stream_base.hpp"

#include "test_files.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace corvane::db {
namespace {

using test::assertion_of;
using test::codec_error_of;
using test::open_output;
using test::read_file;
using corvane::test::scratch_directory_t;

// The values have gaps so that a key cannot be mistaken for a position: samples is read back as 3.
enum class top_key_t : std::uint32_t { samples = 3, counters = 7 };

template <typename Strategy>
using write_root_t = write::db_root_base_t<top_key_t, Strategy>;
using single_root_t = write_root_t<write::single_threaded_writer_strategy_t>;
using multi_root_t = write_root_t<write::multi_threaded_writer_strategy_t>;

TEST(db_write_root, ids_are_dense_and_shared_by_directories_and_streams)
{
    scratch_directory_t folder;
    {
        // This scope has no close() call; leaving it destroys the stream and directory first and
        // the root last, and the files are complete when they are opened below.
        single_root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
        const auto top = root.get_or_create_directory(top_key_t::samples);
        EXPECT_EQ(top, 2u);
        const write::db_stream_base_t<single_root_t> dir(root, top);
        auto stream = dir.create_stream(5);
        // The stream takes the next number from the counter that gave the directory its 2.
        EXPECT_EQ(stream.id(), 3u);
        // Same parent and key: the same directory, no second hierarchy record.
        const auto index_size = root.metadata_file()->file_end();
        EXPECT_EQ(root.get_or_create_directory(top_key_t::samples), 2u);
        EXPECT_EQ(root.metadata_file()->file_end(), index_size);
        // A directory may carry the key of a stream beside it.
        EXPECT_EQ(root.get_or_create_directory(top, 5), 4u);
        // Streams have no get-or-create: asking for a used key a second time is an error, whereas
        // a directory is simply returned.
        EXPECT_EQ(assertion_of([&] { (void)dir.create_stream(5); }), "inserted");
        // A failed creation takes no id.
        EXPECT_EQ(dir.child_directory(6).id(), 5u);
    }
    const auto root = read::open_db_root<top_key_t>(folder / "index.db", folder / "data.db");
    EXPECT_EQ(root.find_child(top_key_t::samples), 2u);
    EXPECT_EQ(root.find_child(2, 5), 4u);
    EXPECT_EQ(root.child_streams(2).at(5), 3u);
    EXPECT_EQ(root.first_level_keys(), (std::set<std::uint32_t>{3}));
    // There are two ways to miss a child. Directory 4 has no child directories, so the parent
    // itself is not found; the root has children, but none with the key of counters.
    EXPECT_EQ(assertion_of([&] { (void)root.find_child(4, 1); }), "parents_it != map.end()");
    EXPECT_EQ(assertion_of([&] { (void)root.find_child(top_key_t::counters); }), "result_it != parents_children.end()");
}

TEST(db_write_root, an_empty_database_reads_back_as_valid_and_empty)
{
    scratch_directory_t folder;
    {
        multi_root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
        root.close();
    }
    EXPECT_EQ(read_file(folder / "index.db").size(), 24u);
    EXPECT_EQ(read_file(folder / "data.db").size(), 0u);
    EXPECT_TRUE(read::is_valid_db_metadata_file(folder / "index.db"));
    // An empty data.db cannot be mapped, yet it is part of a valid database.
    const auto root = read::open_db_root<top_key_t>(folder / "index.db", folder / "data.db");
    EXPECT_TRUE(root.first_level_keys().empty());
    // Reading a stream id that was never written gives a reader with no entries, not an error.
    EXPECT_FALSE(root.read_stream(3).next().has_value());
    // Even an empty range fails here, because offset 0 is not below size 0.
    EXPECT_EQ(assertion_of([&] { (void)root.get_span(0, 0); }), "offset < file_mapping.size()");
}

TEST(db_write_root, record_references_come_back_in_file_order)
{
    scratch_directory_t folder;
    {
        single_root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
        {
            // Holds on to the root's data stream, so it lives in a scope of its own that ends
            // before close().
            write::db_stream_base_t<single_root_t> dir(root, root.get_or_create_directory(top_key_t::counters));
            // The kinds are not in ascending order, so a sorted result would be noticed; 63 is the
            // highest one accepted.
            for (std::uint8_t kind : {5, 0, 63}) {
                const auto out = dir.chunk_stream().allocate(8);
                out[0] = std::byte{kind};
                // The second argument is the part of the allocation left unused: 8 bytes minus 7
                // leaves a record of 1 byte, so the three records lie at offsets 0, 1 and 2.
                dir.write_record_reference(kind, 7);
            }
            // Kinds are read as packed integers, which agree with the raw byte below 64 only.
            (void)dir.chunk_stream().allocate(1);
            EXPECT_EQ(assertion_of([&] { dir.write_record_reference(64, 0); }), "kind < record_reference_kind_limit");
            // The refused call left the allocation open, so it is closed by hand before the stream
            // goes away.
            dir.chunk_stream().commit(1);
        }
        root.close();
    }
    const auto root = read::open_db_root<top_key_t>(folder / "index.db", folder / "data.db");
    const auto refs = root.record_references(2);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0], (db_record_reference_t{5, 0, 1}));
    EXPECT_EQ(refs[1], (db_record_reference_t{0, 1, 1}));
    EXPECT_EQ(refs[2], (db_record_reference_t{63, 2, 1}));
    EXPECT_EQ(root.get_span(refs[2].offset, refs[2].length)[0], std::byte{63});
}

TEST(db_write_root, each_thread_has_a_stream_of_its_own)
{
    scratch_directory_t folder;
    multi_root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
    const auto mine = root.get_thread_chunk_stream();
    EXPECT_EQ(root.get_thread_chunk_stream(), mine);
    std::shared_ptr<multi_root_t::buffered_chunk_stream_type> theirs;
    // The shared pointer keeps the other thread's stream alive after the thread ends, so its
    // address cannot be reused and the comparison means something. The join also makes it safe to
    // read the pointer here.
    std::thread([&] { theirs = root.get_thread_chunk_stream(); }).join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(mine->buffer_size(), write::large_chunk_buffer_size);

    // Uses files of its own because the first root still has its two open.
    single_root_t single(open_output(folder / "single-data.db"), open_output(folder / "single-index.db"));
    const auto one = single.get_thread_chunk_stream();
    std::shared_ptr<single_root_t::buffered_chunk_stream_type> other;
    std::thread([&] { other = single.get_thread_chunk_stream(); }).join();
    EXPECT_EQ(one, other);
}

TEST(db_write_root, keyed_directories_share_one_large_stream_per_key)
{
    scratch_directory_t folder;
    {
        multi_root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
        const auto top = root.get_or_create_directory(0, 0);
        write::db_keyed_stream_map_t<multi_root_t> map(root, top);
        auto& a = map.get_or_create(10);
        // The addresses are compared: a known key must give back the same object. The reference
        // also has to stay valid while further keys are added, as it is used again after key 11.
        EXPECT_EQ(&map.get_or_create(10), &a);
        auto& b = map.get_or_create(11);
        ASSERT_NE(a.shared_chunk_stream(), nullptr);
        EXPECT_NE(a.shared_chunk_stream(), b.shared_chunk_stream());
        EXPECT_EQ(a.shared_chunk_stream()->buffer_size(), write::large_chunk_buffer_size);
        auto s1 = a.create_stream<l1_value_index_entry_t>(1);
        auto s2 = a.create_stream<l1_value_index_entry_t>(2);
        EXPECT_EQ(&s1.chunk_stream(), &s2.chunk_stream());
        EXPECT_EQ(&s1.chunk_stream(), a.shared_chunk_stream().get());
        // Without a shared stream a stream gets a 1 MiB buffer of its own.
        auto own = write::db_stream_base_t<multi_root_t>(root, top).create_stream(9);
        EXPECT_EQ(own.chunk_stream().buffer_size(), write::small_chunk_buffer_size);
        // Closing while writers still hold the files would lose their last writes.
        EXPECT_EQ(assertion_of([&] { root.close(); }), "data_stream.use_count() == 1");
    }
    const auto root = read::open_db_root<std::uint64_t>(folder / "index.db", folder / "data.db");
    EXPECT_EQ(root.child_directories(2).size(), 2u);
    EXPECT_EQ(root.child_streams(root.find_child(2, 10)).size(), 2u);
}

TEST(db_write_root, close_reports_a_database_that_could_not_be_written)
{
    const int could_not_write = static_cast<int>(codec_error_t::could_not_write_metadata);
    scratch_directory_t folder;
    // The directory and stream are local, so nothing but the root holds the files when this
    // returns and close() may run.
    const auto write_some = [](single_root_t& root) {
        write::db_stream_base_t<single_root_t> dir(root, root.get_or_create_directory(top_key_t::samples));
        auto stream = dir.create_stream(1);
        for (int i = 0; i < 100; ++i) {
            stream.write_record(i, 0, 10, [](std::span<std::byte> out) { return codec::write(out, std::uint32_t{7}); });
        }
    };
    {
        // /dev/full can be opened like any file, but each write to it fails for lack of space. The
        // error must therefore come out of close(), the only call wrapped in the check.
        single_root_t root(open_output("/dev/full"), open_output(folder / "index.db"));
        write_some(root);
        EXPECT_EQ(codec_error_of([&] { root.close(); }), could_not_write);
    }
    {
        single_root_t root(open_output(folder / "data.db"), open_output("/dev/full"));
        write_some(root);
        EXPECT_EQ(codec_error_of([&] { root.close(); }), could_not_write);
    }
    {
        // The same steps with two ordinary files must pass, which shows that the errors above come
        // from the device alone.
        single_root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
        write_some(root);
        root.close();
    }
}

}
}
