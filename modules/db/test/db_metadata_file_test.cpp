/*
 * Decodes hand-made index.db contents and checks the resulting maps of directories, streams, L0
 * entries and record references. index_bytes_t starts out as a valid header, and chained calls
 * append records to it before decode() reads the whole. Two kinds of failure are kept apart: a
 * wrong header or unknown tag gives a codec error, while a broken tree rule or a damaged field
 * gives an assertion whose text is compared.
 */
#include "db/read/db_metadata_file.hpp"

#include "index_bytes.hpp"
#include "test_files.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::db::read {
namespace {

using test::as_bytes;
using test::assertion_of;
using test::codec_error_of;
using test::index_bytes_t;

// codec_error_of answers with an int, and with -1 when there was no error, so the enum value is
// converted once here.
constexpr int invalid_db_metadata_file = static_cast<int>(codec_error_t::invalid_db_metadata_file);

db_metadata_file_t decode(const index_bytes_t& b)
{
    return decode_db_metadata_file(as_bytes(b.bytes));
}

TEST(db_metadata_file, the_header_alone_is_an_empty_database)
{
    const auto m = decode(index_bytes_t());
    EXPECT_TRUE(m.directories.empty());
    EXPECT_TRUE(m.streams.empty());
    EXPECT_TRUE(m.l0_index.empty());
    EXPECT_TRUE(m.references.empty());
}

TEST(db_metadata_file, a_foreign_header_or_tag_is_codec_error_9)
{
    struct case_t {
        const char* name;
        std::size_t at;
        std::uint8_t value;
        bool accepted;
    };
    // Each case changes one byte of a valid header. Byte 16 is checked but bytes 17 and 23 are
    // not, so a reader that compared the whole header would refuse files that are accepted here.
    const std::vector<case_t> cases{
        {"magic", 3, 'x', false},     {"version", 8, 0x99, false},  {"byte 12", 12, 1, false},
        {"byte 13", 13, 0, false},    {"byte 16", 16, 9, false},    {"byte 17", 17, 0xFF, true},
        {"byte 23", 23, 0xFF, true},
    };
    for (const auto& c : cases) {
        index_bytes_t b;
        b.bytes[c.at] = c.value;
        EXPECT_EQ(codec_error_of([&] { (void)decode(b); }), c.accepted ? -1 : invalid_db_metadata_file) << c.name;
    }
    // A header one byte short gives the same codec error as a foreign one, not the "chunk too
    // short" assertion that a cut record gives.
    index_bytes_t short_file;
    short_file.bytes.pop_back();
    EXPECT_EQ(codec_error_of([&] { (void)decode(short_file); }), invalid_db_metadata_file);
    EXPECT_EQ(codec_error_of([&] { (void)decode(index_bytes_t().directory(0, 1, 2).raw({4})); }), invalid_db_metadata_file);
    // The tag is a packed integer of which the low 8 bits count: 0x84 0x01 is 132.
    EXPECT_EQ(codec_error_of([&] { (void)decode(index_bytes_t().raw({0x84, 0x01})); }), invalid_db_metadata_file);
}

TEST(db_metadata_file, breaches_of_the_tree_rules_fail_with_their_message)
{
    struct case_t {
        index_bytes_t bytes;
        std::string message;
    };
    // The arguments of directory and stream are parent, key and id. Ids 0 and 1 belong to the root
    // and the metadata, so 2 is the first free one. Directories and streams share their ids but
    // not their keys. A directory may hang under root 0, a stream may not. The id is checked
    // before the parent: stream(2, 1, 1) fails for its id although directory 2 does not exist
    // either.
    const std::vector<case_t> cases{
        {index_bytes_t().directory(0, 1, 0), "corrupted db metadata contains root id"},
        {index_bytes_t().stream(2, 1, 1), "corrupted db metadata contains metadata id"},
        {index_bytes_t().hierarchy(0, 1, 2, 2), "unexpected metadata entry type"},
        {index_bytes_t().directory(0, 1, 2).directory(0, 1, 3), "corrupted db metadata contains duplicate directory key"},
        {index_bytes_t().directory(0, 1, 2).directory(0, 2, 2), "corrupted db metadata contains duplicate directory id"},
        {index_bytes_t().directory(0, 1, 2).stream(2, 1, 3).directory(0, 2, 3),
         "corrupted db metadata contains duplicate id used for directory and stream"},
        {index_bytes_t().directory(0, 1, 2).stream(2, 1, 3).stream(2, 1, 4), "corrupted db metadata contains duplicate stream key"},
        {index_bytes_t().directory(0, 1, 2).stream(2, 1, 3).stream(2, 2, 3), "corrupted db metadata contains duplicate stream id"},
        {index_bytes_t().directory(0, 1, 2).stream(2, 1, 2), "corrupted db metadata contains duplicate id used for directory and stream"},
        {index_bytes_t().directory(7, 1, 2), "corrupted db metadata contains directory parent id without hierarchy mapping"},
        {index_bytes_t().directory(0, 1, 2).stream(0, 1, 3), "corrupted db metadata contains stream parent id without hierarchy mapping"},
        {index_bytes_t().directory(0, 1, 2).stream(2, 1, 3).l0(4, 0, 0, 1, 0, 0, 1),
         "corrupted db metadata contains l0 index entry without matching stream mapping"},
        {index_bytes_t().directory(0, 1, 2).l0(2, 0, 0, 1, 0, 0, 1),
         "corrupted db metadata contains l0 index entry without matching stream mapping"},
        {index_bytes_t().raw({1, 0, 1}), "failed to unpack value; chunk too short"},
        {index_bytes_t().directory(0, 1, 2).stream(2, 1, 3).raw({3, 3, 0, 0x80}), "failed to unpack value; chunk too short"},
        {index_bytes_t().raw({2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}),
         "failed to unpack value; invalid encoding"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assertion_of([&] { (void)decode(c.bytes); }), c.message);
    }
}

TEST(db_metadata_file, records_may_come_in_any_order)
{
    // A stream before its directory, an L0 entry before its stream, padding in between; a
    // directory and a stream with one key under one parent.
    const auto m = decode(index_bytes_t()
                              .l0(3, 50, 0, 60, 0, 128, 9)
                              .raw({0, 0})
                              .stream(2, 1, 3)
                              .l0(3, 10, 5, 20, 0, 64, 7)
                              .l0(3, 10, 2, 30, 0, 0, 3)
                              .directory(2, 1, 4)
                              .directory(0, 1, 2)
                              .reference(3, 5, 1, 2)
                              .reference(3, 0, 0, 1));
    EXPECT_EQ(m.directories.at(0).at(1), 2u);
    // Id 4 is a directory and id 3 a stream, both with key 1 under parent 2. They do not clash
    // because each kind has its own map from parent to key to id.
    EXPECT_EQ(m.directories.at(2).at(1), 4u);
    EXPECT_EQ(m.streams.at(2).at(1), 3u);
    const auto& l0 = m.l0_index.at(3);
    ASSERT_EQ(l0.size(), 3u);
    // The L0 entries come back sorted by first key, though they were written as {50, 0}, {10, 5},
    // {10, 2}. Comparing key1 as well puts {10, 2} ahead of {10, 5}.
    EXPECT_EQ(l0[0].first, (index_key_t{10, 2}));
    EXPECT_EQ(l0[1].first, (index_key_t{10, 5}));
    EXPECT_EQ(l0[2].l1_offset, (l1_block_location_t{128, 9}));
    // References, unlike L0 entries, keep the order of the file: kind 5 stays ahead of kind 0.
    EXPECT_EQ(m.references.at(3), (std::vector<db_record_reference_t>{{5, 1, 2}, {0, 0, 1}}));
}

TEST(db_metadata_file, validity_check_answers_false_for_anything_but_an_index_file)
{
    corvane::test::scratch_directory_t folder;
    test::write_file(folder / "empty", {});
    index_bytes_t header;
    test::write_file(folder / "index.db", header.bytes);
    // Cut only after index.db has been written, so that the two files differ by just this last
    // byte.
    header.bytes.pop_back();
    test::write_file(folder / "short", header.bytes);
    // A folder or a missing path must give false as well, not an exception, so callers can probe a
    // path without checking it first.
    EXPECT_FALSE(is_valid_db_metadata_file(folder.path()));
    EXPECT_FALSE(is_valid_db_metadata_file(folder / "missing"));
    EXPECT_FALSE(is_valid_db_metadata_file(folder / "empty"));
    EXPECT_FALSE(is_valid_db_metadata_file(folder / "short"));
    // The header alone is enough; a valid file needs no records.
    EXPECT_TRUE(is_valid_db_metadata_file(folder / "index.db"));
}

}
}
