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

TEST(directory, an_empty_declaration_leaves_its_slot_empty)
{
    // An entry equal to the empty one does not fill its slot, so a second one is no repeat and a
    // slot the directory never filled stays empty.
    directory_t directory(2);
    directory.add_entry(directory_entry_t{});
    directory.add_entry(directory_entry_t{});
    ASSERT_TRUE(directory.complete());
    const std::vector<directory_entry_t> entries = directory.take_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], directory_entry_t{});
    EXPECT_EQ(entries[1], directory_entry_t{});
}

}
}
