/*
 * Checks how raw path text becomes a shared record. The text is first cleaned and perhaps
 * shortened; what is left names a built-in record, gives null, or is looked up among the paths
 * already held, and only a new one takes the next id. The form of intern with a flag returns the
 * record, while the form with the text alone returns its id. The tests read id_table to see
 * whether a call used up an id.
 */
#include "analysis/db/write/executable_path_pool.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::analysis::db::write {
namespace {

using id_t = executable_path_id_t;

TEST(executable_path_pool, normalises_paths_before_interning)
{
    struct case_t {
        std::string path;
        // Decides what a text left empty by dropping control bytes gives: the built-in none record
        // or null. It makes no difference to "//anon", which is null either way.
        bool empty_path_is_none;
        // Empty expected text: the pool gives null.
        std::string text;
        std::uint64_t name_offset;
    };
    // Under /data, a last component that repeats the one before it, or is the pre-initialized
    // marker, leaves just the name of the one before, so "/data/app/my_app/my_app" becomes
    // "my_app" with name offset 0. "/system/lib/" ends in a slash, has no file name and gives
    // null.
    const case_t cases[] = {
        {"/system/bin/app\n\r", false, "/system/bin/app", 12},
        // Only control bytes are dropped; high bytes and blanks at the end stay.
        {"/system/bin/caf\xc3\xa9 \x1f", false, "/system/bin/caf\xc3\xa9 ", 12},
        {"/data/app/my_app/my_app", false, "my_app", 0},
        {"/data/app/x/<pre-initialized>", false, "x", 0},
        {"//data//app//y//y//", false, "", 0},
        {"data/z/z", false, "z", 0},
        // Not under /data, or the last two components differ, or too few components: kept.
        {"/vendor/app/x/x", false, "/vendor/app/x/x", 14},
        {"/data/app/x/y", false, "/data/app/x/y", 12},
        {"/data/x", false, "/data/x", 6},
        {"/data/x/x\n", false, "x", 0},
        {"app_process", false, "app_process", 0},
        {"//anon", false, "", 0},
        {"//anon\n", true, "", 0},
        {"/system/lib/", false, "", 0},
        {"\n", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A new pool for each case makes 3, the first free id, the one to expect.
        executable_path_pool_t pool;
        const executable_path_t* record = pool.intern(c.path, c.empty_path_is_none);
        if (c.text.empty()) {
            EXPECT_EQ(record, nullptr);
            EXPECT_TRUE(pool.id_table().empty());
            continue;
        }
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->path, c.text);
        EXPECT_EQ(record->id, id_t(3));
        EXPECT_EQ(record->name_offset, c.name_offset);
    }
}

TEST(executable_path_pool, gives_the_builtin_records_without_interning)
{
    executable_path_pool_t pool;
    EXPECT_EQ(pool.intern("", true), &executable_path_pool_t::none_record);
    EXPECT_EQ(pool.intern("\t", true), &executable_path_pool_t::none_record);
    EXPECT_EQ(pool.intern("", false), nullptr);
    EXPECT_EQ(pool.intern("[kernel.kallsyms]_text", false), &executable_path_pool_t::kernel_record);
    EXPECT_EQ(pool.intern("[kernel.kallsyms]_text\n", true), &executable_path_pool_t::kernel_record);
    EXPECT_TRUE(pool.id_table().empty());
    EXPECT_EQ(executable_path_pool_t::none_record.id, id_t::none);
    EXPECT_EQ(executable_path_pool_t::idle_record.path, "<idle>");
    EXPECT_EQ(executable_path_pool_t::kernel_record.id, id_t::kernel);
    // Through the form that returns an id, this text is an ordinary path. Its id 3 shows that the
    // built-in answers above used none.
    EXPECT_EQ(pool.intern("[kernel.kallsyms]"), id_t(3));
}

TEST(executable_path_pool, one_record_per_text_in_order_of_first_sight)
{
    executable_path_pool_t pool;
    const executable_path_t* app = pool.intern("/system/bin/app\n", false);
    const executable_path_t* game = pool.intern("/data/app/game/game", true);
    const executable_path_t* libc = pool.intern("/system/lib/libc.so", false);
    // The shortened form and the bare name are one path.
    EXPECT_EQ(pool.intern("game", false), game);
    EXPECT_EQ(pool.intern("/data/app/game/<pre-initialized>", false), game);
    EXPECT_EQ(pool.intern("/system/bin/app", true), app);
    // Enough new paths that a container which moves its elements as it grows would have done so,
    // breaking the pointers held above.
    for (int i = 0; i < 200; ++i) {
        pool.intern("/data/lib" + std::to_string(i) + ".so", false);
    }
    // Records keep their address while the pool grows.
    EXPECT_EQ(pool.intern("/system/lib/libc.so", false), libc);
    EXPECT_EQ(libc->path, "/system/lib/libc.so");
    EXPECT_EQ(app->id, id_t(3));
    EXPECT_EQ(game->id, id_t(4));
    EXPECT_EQ(libc->id, id_t(5));
    // Three paths from above plus 200 here; the repeated and shortened ones add none.
    ASSERT_EQ(pool.id_table().size(), 203u);
    for (std::size_t i = 0; i < pool.id_table().size(); ++i) {
        EXPECT_EQ(pool.id_table()[i].id, id_t(3 + i));
    }
    EXPECT_EQ(pool.id_table()[202].path, "/data/lib199.so");
    // Row 3 + 7 = 10 holds this path, and ids run 3 ahead of rows.
    EXPECT_EQ(pool.intern("/data/lib7.so"), id_t(13));
}

TEST(executable_path_pool, prints_records_for_assertion_messages)
{
    executable_path_pool_t pool;
    const executable_path_t invalid{"", id_t::invalid, 0};
    EXPECT_EQ(to_string(nullptr), "<none>");
    EXPECT_EQ(to_string(&executable_path_pool_t::none_record), "<none>");
    EXPECT_EQ(to_string(&executable_path_pool_t::idle_record), "<idle>");
    EXPECT_EQ(to_string(&executable_path_pool_t::kernel_record), "<kernel>");
    EXPECT_EQ(to_string(&invalid), "<invalid>");
    EXPECT_EQ(to_string(pool.intern("/system/bin/sh", false)), "EXE { id=3, path=/system/bin/sh, name=sh }");
    // Prints the path as interned: "/data/app/x/x" was shortened to "x", so path and name are the
    // same.
    EXPECT_EQ(to_string(pool.intern("/data/app/x/x", false)), "ABS { id=4, path=x, name=x }");
}

}
}
