/*
 * Checks the built-in CPU table for the rules its lookups rely on: unique CPU names, ids in range,
 * counter sets shared by identity, and event codes that are unique within a set. The expected
 * results are mostly worked out from rows() itself, so added rows are checked without changing the
 * tests. A few fixed names and ids pin down the exact matching of find_by_cpuid and find_by_name.
 */
#include "zqcformat/cpu_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace corvane::cpu_table {
namespace {

TEST(cpu_table, rows_have_unique_names_and_valid_ids)
{
    std::set<std::string_view> names;
    for (const auto& row : rows()) {
        // insert reports false in second when the name was already present, which exposes a
        // duplicate row.
        EXPECT_TRUE(names.insert(row.cpu_name).second) << row.cpu_name;
        EXPECT_FALSE(row.display_name.empty()) << row.cpu_name;
        EXPECT_FALSE(row.cpu_ids.empty()) << row.cpu_name;
        for (const auto id : row.cpu_ids) {
            // Ids must fit in 20 bits, so 0xfffff is the largest one accepted.
            EXPECT_LT(id, 1u << 20) << row.cpu_name;
        }
        EXPECT_EQ(row.counter_set_info.name, row.counter_set) << row.cpu_name;
    }
    EXPECT_GE(rows().size(), 12u);
}

// Groups the rows by counter set and treats a set with two or more users as shared, then holds
// both is_shared_counter_set and the shared_counter_sets list to that result.
TEST(cpu_table, shared_counter_sets_are_exactly_those_of_several_rows)
{
    std::map<std::string_view, std::vector<const cpu_info_t*>> by_set;
    for (const auto& row : rows()) {
        by_set[row.counter_set].push_back(&row);
    }
    std::set<std::string_view> expected;
    for (const auto& [set, users] : by_set) {
        if (users.size() > 1) {
            expected.insert(set);
            // Rows that share a counter set share its one description.
            for (const auto* user : users) {
                // Addresses are compared, not contents: an equal copy of the description would
                // fail.
                EXPECT_EQ(&user->counter_set_info, &users.front()->counter_set_info) << user->cpu_name;
            }
        }
        EXPECT_EQ(is_shared_counter_set(set), users.size() > 1) << set;
    }
    const std::set<std::string_view> listed(shared_counter_sets().begin(), shared_counter_sets().end());
    EXPECT_EQ(listed, expected);
    // Building the set above hides repeats, so the sizes are compared to reveal a name listed
    // twice.
    EXPECT_EQ(listed.size(), shared_counter_sets().size()) << "a shared set is listed twice";
    // Without at least one shared set, the identity check above would pass without testing
    // anything.
    EXPECT_FALSE(expected.empty());
}

TEST(cpu_table, counter_sets_start_with_their_cycle_counter_and_offer_each_code_once)
{
    for (const auto& row : rows()) {
        const auto& events = row.counter_set_info.events;
        ASSERT_FALSE(events.empty()) << row.counter_set;
        // The cycle counter must come first and is named after its set, for example
        // QELTv8_Faldron_Kite_ccnt.
        EXPECT_EQ(events.front()->counter_name, std::string(row.counter_set) + "_ccnt");
        EXPECT_EQ(events.front()->event_code, 0xffu);
        EXPECT_EQ(events.front()->title, "Clock");
        std::set<std::uint64_t> codes;
        for (const auto* event : events) {
            // A missing code must stop the test here, because the next line dereferences it.
            ASSERT_TRUE(event->event_code.has_value()) << row.counter_set << " " << event->name;
            EXPECT_TRUE(codes.insert(*event->event_code).second) << row.counter_set << " " << *event->event_code;
            EXPECT_FALSE(event->title.empty());
            EXPECT_FALSE(event->name.empty());
            EXPECT_FALSE(event->description.empty());
            EXPECT_EQ(event->multiplier, 1.0);
            // Events after the first carry no counter name of their own; they are told apart by
            // code.
            if (event != events.front()) {
                EXPECT_TRUE(event->counter_name.empty()) << event->name;
            }
        }
        // Every counter set can feed the basic derived metrics.
        for (const std::uint64_t needed : {0x11u, 0x08u, 0x03u, 0x04u, 0x01u, 0x14u, 0x10u}) {
            EXPECT_TRUE(codes.count(needed)) << row.counter_set << " lacks " << needed;
        }
    }
}

// Compares the lookup with a plain scan of the table. Several rows may hold the same id, and then
// the earliest row must win, so table order is part of the behaviour.
TEST(cpu_table, find_by_cpuid_gives_the_first_row_with_the_exact_id)
{
    for (const auto& row : rows()) {
        for (const auto id : row.cpu_ids) {
            const cpu_info_t* first = nullptr;
            for (const auto& candidate : rows()) {
                for (const auto other : candidate.cpu_ids) {
                    if (first == nullptr && other == id) {
                        first = &candidate;
                    }
                }
            }
            EXPECT_EQ(find_by_cpuid(id), first);
        }
    }
    const auto* osprey = find_by_name("Faldron-Osprey");
    ASSERT_NE(osprey, nullptr);
    EXPECT_EQ(find_by_cpuid(0xd7d51), osprey) << "second id of a row";
    // The extra bits lie above the 20-bit id range; a lookup that masked them off would wrongly
    // find the same row.
    EXPECT_EQ(find_by_cpuid(0xd7d51 | 0xf00000), nullptr) << "no masking";
    EXPECT_EQ(find_by_cpuid(0), nullptr);
}

TEST(cpu_table, find_by_name_prefers_the_cpu_name_and_is_case_sensitive)
{
    const auto* kite = find_by_name("QELTv8_Faldron_Kite");
    ASSERT_NE(kite, nullptr);
    EXPECT_EQ(kite->display_name, "Faldron-Kite");
    EXPECT_EQ(find_by_name("Faldron-Kite"), kite);
    EXPECT_EQ(find_by_name("faldron-kite"), nullptr);
    EXPECT_EQ(find_by_name("qeltv8_faldron_kite"), nullptr);
    EXPECT_EQ(find_by_name(""), nullptr);
    // A shared counter-set name that is no row's own name finds nothing.
    EXPECT_EQ(find_by_name("QELTv8_Faldron_Tern"), nullptr);
    for (const auto& row : rows()) {
        // Each row must be reachable by its own CPU name, even if an earlier row displays the same
        // text.
        EXPECT_EQ(find_by_name(row.cpu_name), &row);
    }
}

}
}
