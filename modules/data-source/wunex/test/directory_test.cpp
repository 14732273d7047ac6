#include "data-source/wunex/swtproto/directory.hpp"

#include "test_support/assertion_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::ds::wunex::swtproto {
namespace {

directory_entry_t entry(std::uint32_t id, const char* name)
{
    return directory_entry_t{id, name, "", {{arg_kind_t::u32, "a"}}};
}

/// The assertion that adding the entry raises.
std::string assertion_of(directory_t& directory, directory_entry_t e)
{
    return test::assertion_text([&] { directory.add_entry(std::move(e)); });
}

TEST(directory, entries_arriving_in_any_order_are_indexed_by_id_once_all_are_there)
{
    directory_t directory(3);
    directory.add_entry(entry(2, "two"));
    directory.add_entry(entry(0, "zero"));
    EXPECT_FALSE(directory.complete());
    directory.add_entry(entry(1, "one"));
    ASSERT_TRUE(directory.complete());
    const std::vector<directory_entry_t> entries = directory.take_entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "zero");
    EXPECT_EQ(entries[1].name, "one");
    EXPECT_EQ(entries[2].name, "two");
}

TEST(directory, ids_beyond_the_count_and_repeated_ids_are_assertions)
{
    directory_t directory(2);
    EXPECT_EQ(assertion_of(directory, entry(2, "beyond")), "e.id < entries.size()");
    directory.add_entry(entry(1, "one"));
    EXPECT_EQ(assertion_of(directory, entry(1, "again")), "entries[e.id] == directory_entry_t {}");
    EXPECT_FALSE(directory.complete());

    directory_t huge(0xFFFFFFFFu);
    EXPECT_EQ(assertion_of(huge, entry(7, "seven")), "(no assertion failure)");
    EXPECT_EQ(assertion_of(huge, entry(7, "seven")), "entries[e.id] == directory_entry_t {}");
}

TEST(directory, an_empty_declaration_fills_its_slot_too)
{
    // A real declaration then an all-empty one of the same id (id 0, the empty entry's own) must
    // not lose the real one: the second declaration is the assertion, as any repeat is.
    directory_t real_then_empty(2);
    real_then_empty.add_entry(entry(0, "zero"));
    EXPECT_EQ(assertion_of(real_then_empty, directory_entry_t{}), "entries[e.id] == directory_entry_t {}");

    directory_t empty_then_real(2);
    empty_then_real.add_entry(directory_entry_t{});
    EXPECT_EQ(assertion_of(empty_then_real, entry(0, "zero")), "entries[e.id] == directory_entry_t {}");

    directory_t empty_twice(2);
    empty_twice.add_entry(directory_entry_t{});
    EXPECT_EQ(assertion_of(empty_twice, directory_entry_t{}), "entries[e.id] == directory_entry_t {}");

    // One empty declaration and one real one of other ids complete the directory; the empty one
    // stays empty.
    directory_t once_each(2);
    once_each.add_entry(directory_entry_t{});
    once_each.add_entry(entry(1, "one"));
    ASSERT_TRUE(once_each.complete());
    const std::vector<directory_entry_t> entries = once_each.take_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], directory_entry_t{});
    EXPECT_EQ(entries[1].name, "one");
}

}
}
