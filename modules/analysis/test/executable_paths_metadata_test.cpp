/*
 * Checks the table of executable paths on its way to disk and back. A pool hands out ids, the
 * writer turns its rows into an XML file in the capture folder and marks the ids it is told are
 * referenced, and the reader builds from that file a map that finds entries by id and ids by path.
 * Hand-written files show what the reader accepts, skips or refuses: bad content ends in a codec
 * exception, while two paths under one id break an invariant and end in an assertion failure. The
 * last tests drive the map alone.
 */
#include "analysis/db/executable_path_map.hpp"
#include "analysis/db/read/executable_paths_metadata_reader.hpp"
#include "analysis/db/write/executable_path_pool.hpp"
#include "analysis/db/write/executable_paths_metadata_writer.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "metadata_file_text.hpp"
#include "test_support/capture_folder_writer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_set>
#include <utility>

namespace corvane::analysis::db {
namespace {

using test::contents_of;
using test::metadata_file;
using id_t = executable_path_id_t;

// Joins root_attributes straight after the element name, so a non-empty value must start with a
// space. The body goes in as raw XML; escaping is up to the caller.
std::string paths_file(const std::string& body, const std::string& root_attributes = "")
{
    return metadata_file("<executable_paths" + root_attributes + ">" + body + "</executable_paths>");
}

/// The table as plain values, to compare with an expectation.
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> entries_of(const executable_path_map_t& map)
{
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> result;
    for (const auto& [id, entry] : map.entries()) {
        // While copying, checks that both directions agree: the entry knows its own key, and its
        // path leads back to the same id.
        EXPECT_EQ(entry.id, id);
        EXPECT_EQ(map.paths().at(std::string(entry.path)), id);
        result.emplace(entry.path, std::pair{static_cast<std::uint64_t>(id), entry.name_offset});
    }
    // With each entry's path found above, equal sizes mean that no path is left without an entry.
    EXPECT_EQ(map.paths().size(), map.entries().size());
    return result;
}

TEST(executable_path_pool, interns_each_path_once_from_the_first_free_id)
{
    write::executable_path_pool_t pool;
    EXPECT_EQ(pool.intern("/system/lib/libc.so"), id_t(3));
    EXPECT_EQ(pool.intern("app_process"), id_t(4));
    EXPECT_EQ(pool.intern(std::string("/system/lib/libc.so")), id_t(3));
    // An empty text gives the built-in id and takes no row, so the loop's first path still gets id
    // 5.
    EXPECT_EQ(pool.intern(""), id_t::none);
    for (int i = 0; i < 100; ++i) {
        pool.intern("/data/lib" + std::to_string(i) + ".so");
    }
    // Two paths plus 100; the repeat and the empty text add nothing.
    ASSERT_EQ(pool.id_table().size(), 102u);
    EXPECT_EQ(pool.id_table()[0].path, "/system/lib/libc.so");
    EXPECT_EQ(pool.id_table()[0].name_offset, 12u);
    EXPECT_EQ(pool.id_table()[1].path, "app_process");
    EXPECT_EQ(pool.id_table()[1].name_offset, 0u);
    EXPECT_EQ(pool.id_table()[101].path, "/data/lib99.so");
    // Row 2 + 99 = 101, and ids start at 3, which makes 104.
    EXPECT_EQ(pool.id_table()[101].id, id_t(104));
}

TEST(executable_paths_metadata, writes_every_pooled_path_and_marks_the_referenced)
{
    test::capture_folder_writer_t db;
    write::executable_path_pool_t pool;
    pool.intern("/usr/bin/ls");
    pool.intern("a&b <c>");
    pool.intern("/lib/libm.so");
    // The kernel id and 99 have no row in the pool; they are passed over without an error and
    // leave no trace in the file.
    write::write_executable_paths_metadata(pool, {id_t(3), id_t(5), id_t::kernel, id_t(99)}, db.root());
    // Compared as whole text, so row order, escaping and the missing attribute on the unreferenced
    // row all count.
    EXPECT_EQ(contents_of(db.root() / "executable_paths.xml"),
              paths_file(R"(<path id="3" path="/usr/bin/ls" referenced="yes"/>)"
                         R"(<path id="4" path="a&amp;b &lt;c&gt;"/>)"
                         R"(<path id="5" path="/lib/libm.so" referenced="yes"/>)"));

    const executable_path_map_t map = read::read_executable_path_metadata(db.root());
    const std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> expected = {
        {"/usr/bin/ls", {3, 9}}, {"a&b <c>", {4, 0}}, {"/lib/libm.so", {5, 5}}};
    EXPECT_EQ(entries_of(map), expected);
    // Only marks on written rows come back, so the two ids without a row are gone.
    EXPECT_EQ(map.referenced(), (executable_path_map_t::referenced_t{id_t(3), id_t(5)}));
    EXPECT_EQ(map.find_path(id_t(5))->file_name(), "libm.so");
}

TEST(executable_paths_metadata, empty_pool_gives_an_empty_root)
{
    test::capture_folder_writer_t db;
    // A file is written even without rows. The reader needs that, because it refuses a folder
    // where the file is missing.
    write::write_executable_paths_metadata(write::executable_path_pool_t{}, {}, db.root());
    EXPECT_EQ(contents_of(db.root() / "executable_paths.xml"), metadata_file("<executable_paths/>"));
    const executable_path_map_t map = read::read_executable_path_metadata(db.root());
    EXPECT_TRUE(map.entries().empty());
    EXPECT_TRUE(map.referenced().empty());
}

TEST(executable_paths_metadata, reader_merges_paths_and_keeps_builtin_marks)
{
    test::capture_folder_writer_t db;
    // Ids may be hexadecimal: 0x10 is 16. The values "yes", " ON " and "1" count as marks, "maybe"
    // does not. Elements of another name are skipped, blanks around a path are kept, and version 0
    // is accepted.
    db.write("executable_paths.xml",
             paths_file(R"(<path id="3" path="/bin/sh"/>)"
                        R"(<path id="4" path="/bin/sh" referenced="yes"/>)"
                        R"(<path id="0x10" path="/opt/x/y" referenced=" ON "/>)"
                        R"(<path id="1" path="<idle>" referenced="1"/>)"
                        R"(<path id="2" path="whatever"/>)"
                        R"(<other id="7" path="/not/a/path"/>)"
                        R"(<path id="8" path="  spaced " referenced="maybe"/>)",
                        R"( version="0")"));
    const executable_path_map_t map = read::read_executable_path_metadata(db.root());
    // The rows with ids 1 and 2 add no entry, whatever path they give, because those ids are built
    // in; the mark on id 1 is kept all the same.
    const std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> expected = {
        {"/bin/sh", {3, 5}}, {"/opt/x/y", {16, 7}}, {"  spaced ", {8, 0}}};
    EXPECT_EQ(entries_of(map), expected);
    // Id 4 is referenced but has no entry: the first id of a path wins.
    EXPECT_EQ(map.referenced(), (executable_path_map_t::referenced_t{id_t(4), id_t(16), id_t::idle}));
}

TEST(executable_paths_metadata, broken_files_fail_with_their_message)
{
    struct case_t {
        const char* name;
        std::string contents;
        // The part of the message before the fixed text of the error code. It tells a file that
        // cannot be loaded from one whose content is wrong.
        const char* context;
    };
    // The first two are not complete XML and fail while loading. The others parse and fail on the
    // root or on a path element. 18446744073709551615 is 2^64 - 1, a well-formed number that still
    // may not be used as an id, and an empty path is refused even for a built-in id.
    const case_t cases[] = {
        {"empty file", "", "Could not load executable paths metadata"},
        {"cut short", R"(<?xml version="1.0"?><executable_paths><path id="3")", "Could not load executable paths metadata"},
        {"other root", metadata_file(R"(<paths><path id="3" path="/a"/></paths>)"), "invalid executable paths metadata"},
        {"version 1", paths_file("", R"( version="1")"), "invalid executable paths metadata"},
        {"no id", paths_file(R"(<path path="/a"/>)"), "invalid executable paths metadata path"},
        {"id not a number", paths_file(R"(<path id="three" path="/a"/>)"), "invalid executable paths metadata path"},
        {"invalid id", paths_file(R"(<path id="18446744073709551615" path="/a"/>)"),
         "invalid executable paths metadata path"},
        {"no path", paths_file(R"(<path id="3"/>)"), "invalid executable paths metadata path"},
        {"empty built-in path", paths_file(R"(<path id="2" path=""/>)"), "invalid executable paths metadata path"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that a file from an earlier one cannot be read by
        // mistake.
        test::capture_folder_writer_t db;
        db.write("executable_paths.xml", c.contents);
        try {
            read::read_executable_path_metadata(db.root());
            ADD_FAILURE() << "read " << c.name;
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_db_metadata_file)) << c.name;
            EXPECT_EQ(e.what(), std::string(c.context) + ": Invalid db metadata file") << c.name;
        }
    }
}

TEST(executable_paths_metadata, a_missing_or_non_regular_file_cannot_be_loaded)
{
    test::capture_folder_writer_t db;
    EXPECT_THROW(read::read_executable_path_metadata(db.root()), codec_exception_t);
    // A folder under the file's name exists but cannot be read as a file, and gives the same
    // message as content that does not parse.
    db.make_directory("executable_paths.xml");
    try {
        read::read_executable_path_metadata(db.root());
        ADD_FAILURE() << "read a folder";
    }
    catch (const codec_exception_t& e) {
        EXPECT_STREQ(e.what(), "Could not load executable paths metadata: Invalid db metadata file");
    }
}

// The reverse, one path under two ids, is accepted by keeping the first id; here there is no
// telling which path the id means.
TEST(executable_paths_metadata, one_id_for_two_paths_is_a_broken_invariant)
{
    test::capture_folder_writer_t db;
    db.write("executable_paths.xml", paths_file(R"(<path id="3" path="/a"/><path id="3" path="/b"/>)"));
    try {
        read::read_executable_path_metadata(db.root());
        ADD_FAILURE() << "read two paths under one id";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "pinserted");
    }
}

TEST(executable_path_map, finds_builtin_interned_and_unknown_ids)
{
    executable_path_map_t map;
    EXPECT_EQ(map.find_path(id_t::none)->path, "<none>");
    EXPECT_EQ(map.find_path(id_t::idle)->path, "<idle>");
    EXPECT_EQ(map.find_path(id_t::kernel)->path, "<kernel>");
    EXPECT_EQ(map.find_path(id_t::kernel)->name_offset, 0u);
    // The invalid id gives null, while an id that was never added throws, so a caller has to deal
    // with both.
    EXPECT_EQ(map.find_path(id_t::invalid), nullptr);
    try {
        map.find_path(id_t(3));
        ADD_FAILURE() << "found an id never added";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_executable_path));
        EXPECT_STREQ(e.what(), "provided id was not recognized: Invalid executable path");
    }

    // True for a new path. A path already there gives false and keeps its first id, so 8 stays
    // unknown. An id that is in use or built in is an assertion failure.
    EXPECT_TRUE(map.add("/usr/lib/x.so", id_t(7)));
    EXPECT_FALSE(map.add("/usr/lib/x.so", id_t(8)));
    EXPECT_THROW(map.add("/usr/lib/y.so", id_t(7)), assertion_failure_t);
    EXPECT_THROW(map.add("/usr/lib/z.so", id_t::kernel), assertion_failure_t);
    // A refused id leaves no path behind.
    EXPECT_EQ(map.paths().count("/usr/lib/y.so"), 0u);

    // Entries view strings the table owns; moving the table keeps them.
    executable_path_map_t moved = std::move(map);
    const executable_path_t* entry = moved.find_path(id_t(7));
    EXPECT_EQ(entry->path, "/usr/lib/x.so");
    // Same address, not just same text: the entry views the key inside the table. Strings this
    // short often keep their characters inside the object, so moving the keys one by one would
    // leave the view dangling.
    EXPECT_EQ(entry->path.data(), moved.paths().begin()->first.data());
    EXPECT_EQ(entry->file_name(), "x.so");
    EXPECT_THROW(moved.find_path(id_t(8)), codec_exception_t);
}

TEST(executable_path_map, finds_dense_and_far_ids_alike_and_no_gap_between_them)
{
    // Ids given out in turn are found by index, an id far past them (as a hostile file may
    // hold) through the table; ids between them and ids refused again stay unknown.
    executable_path_map_t map;
    // 2^40, far too large to serve as an index into an array.
    const std::uint64_t far = std::uint64_t{1} << 40;
    // Id 5 comes after 6 and after the far id, so a gap is filled late and must be found just the
    // same.
    const std::pair<std::uint64_t, const char*> added[] = {
        {3, "/bin/a"}, {4, "/bin/b"}, {6, "/bin/c"}, {far, "/bin/far"}, {5, "/bin/d"}, {300, "/bin/e"}};
    for (const auto& [id, path] : added) {
        ASSERT_TRUE(map.add(path, id_t(id))) << id;
    }
    // The refused call must not disturb id 4, which the loop below still expects to be /bin/b.
    EXPECT_THROW(map.add("/bin/again", id_t(4)), assertion_failure_t);
    for (const auto& [id, path] : added) {
        const executable_path_t* entry = map.find_path(id_t(id));
        ASSERT_NE(entry, nullptr) << id;
        EXPECT_EQ(entry->path, path) << id;
        EXPECT_EQ(entry->id, id_t(id)) << id;
        // Lookup by id and the table reach one and the same object, not a copy.
        EXPECT_EQ(entry, &map.entries().at(id_t(id))) << id;
    }
    // One past the low run, one before 300, and the two neighbours of the far id.
    for (const std::uint64_t unknown : {std::uint64_t{7}, std::uint64_t{299}, far - 1, far + 1}) {
        EXPECT_THROW(map.find_path(id_t(unknown)), codec_exception_t) << unknown;
    }
}

TEST(executable_path_map, name_offset_is_past_the_last_slash)
{
    EXPECT_EQ(executable_path_name_offset("/system/x"), 8u);
    EXPECT_EQ(executable_path_name_offset("/usr/bin/ls"), 9u);
    EXPECT_EQ(executable_path_name_offset("ls"), 0u);
    EXPECT_EQ(executable_path_name_offset(""), 0u);
    // A trailing slash puts the offset at the length of the path, so the file name is empty.
    EXPECT_EQ(executable_path_name_offset("/dir/"), 5u);
}

}
}
