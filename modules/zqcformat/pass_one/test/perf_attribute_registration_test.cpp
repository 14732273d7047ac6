/*
 * Checks the rules by which perf event attributes enter the attribute table and by which sample
 * ids are then resolved to them. The first attribute fixes the id bits that later ones must share,
 * because a record's id has to be readable before its attribute is known. Attributes are
 * registered under a key, and separate records map sample ids to keys, in either order. Refused
 * input must leave the table as it was, which the tests check after each kind of error.
 */
#include "zqcformat/pass_one/perf_attribute_registration.hpp"

#include "pass_one_fixture.hpp"

#include "core/codec_error.hpp"
#include "data-source/perf/types.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::zqcformat::state {
namespace {

using ds::perf::perf_attrib_flags_t;
using ds::perf::perf_event_attr_t;
using ds::perf::perf_sample_type_t;
using pass_one::testing::expect_codec_error;

constexpr std::uint64_t ip = perf_sample_type_t::ip;
constexpr std::uint64_t time = perf_sample_type_t::time;
constexpr std::uint64_t cpu = perf_sample_type_t::cpu;
constexpr std::uint64_t id = perf_sample_type_t::id;
constexpr std::uint64_t identifier = perf_sample_type_t::identifier;
constexpr std::uint64_t read = perf_sample_type_t::read;
constexpr std::uint64_t callchain = perf_sample_type_t::callchain;

// Equal arguments give equal attributes, which the test of an attribute sent again relies on.
// sample_id_all is set by default because side band records such as mmap require it.
perf_event_attr_t attr(std::uint64_t sample_type, std::uint64_t flags = perf_attrib_flags_t::sample_id_all)
{
    perf_event_attr_t a;
    a.size = 120;
    a.sample_type = sample_type;
    a.flag_bits = flags;
    return a;
}

TEST(register_perf_attribute, fixes_the_id_bits_with_the_first_attribute)
{
    struct case_t {
        const char* name;
        std::vector<perf_event_attr_t> attributes;
        /// The error of the last attribute, none when every one registers.
        const char* error;
        // For an attribute with ids these are only its id bits, and for one with an identifier
        // only that bit. That is why identifier | time and identifier | cpu go together, while id
        // | time and id | time | cpu do not. A sole attribute without ids keeps its full sample
        // type here.
        std::uint64_t common_sample_type;
        // Set only when the first attribute carries no ids: samples cannot name their attribute
        // then, so there can be just one.
        std::optional<std::int32_t> default_key;
    };
    const std::vector<case_t> cases = {
        {"one without ids is the default", {attr(time | cpu | ip)}, nullptr, time | cpu | ip, 1},
        {"a second after a default", {attr(time | cpu), attr(time | cpu)}, "invalid sample_type combination for id bits",
         time | cpu, 1},
        {"identifiers", {attr(identifier | time), attr(identifier | cpu)}, nullptr, identifier, std::nullopt},
        {"identifier then none", {attr(identifier | time), attr(time)}, "invalid sample_type combination for id bits",
         identifier, std::nullopt},
        {"one with ids is no default", {attr(id | time)}, nullptr, id | time, std::nullopt},
        {"ids with other id bits", {attr(id | time), attr(id | time | cpu)}, "invalid sample_type combination for id bits",
         id | time, std::nullopt},
        {"ids with other non-id bits", {attr(id | time), attr(id | time | read | callchain)}, nullptr, id | time,
         std::nullopt},
        {"ids then identifier without id", {attr(id | time), attr(identifier | time)},
         "invalid sample_type combination for id bits", id | time, std::nullopt},
        {"mmap without sample_id_all", {attr(time, perf_attrib_flags_t::mmap)}, "no sample_id_all", 0, std::nullopt},
        {"context_switch without sample_id_all", {attr(time, perf_attrib_flags_t::context_switch)}, "no sample_id_all", 0,
         std::nullopt},
        {"no side band without sample_id_all", {attr(time, perf_attrib_flags_t::disabled)}, nullptr, time, 1},
    };
    for (const case_t& c : cases) {
        ds::perf::perf_attr_table_t table;
        // Registers all but the last attribute, under keys from 1 up. None of these may fail; only
        // the last one is tested for an error.
        for (std::size_t i = 0; i + 1 < c.attributes.size(); ++i) {
            register_perf_attribute(table, static_cast<std::int32_t>(i + 1), c.attributes[i]);
        }
        const auto last_key = static_cast<std::int32_t>(c.attributes.size());
        // Wrapped in a lambda so that expect_codec_error can run it inside its own try block.
        const auto register_last = [&] { register_perf_attribute(table, last_key, c.attributes.back()); };
        if (c.error != nullptr) {
            expect_codec_error(register_last, codec_error_t::invalid_perf_event_attr,
                               std::string(c.error) + ": Invalid perf_event_attr");
            // A refused attribute must not be found under its key.
            EXPECT_EQ(table.find_by_key(last_key), nullptr) << c.name;
        }
        else {
            register_last();
            EXPECT_EQ(table.attributes_by_key.size(), c.attributes.size()) << c.name;
        }
        // Checked after errors too: a refused first attribute leaves 0 and no default, a refused
        // second one leaves what the first had set.
        EXPECT_EQ(table.common_sample_type, c.common_sample_type) << c.name;
        EXPECT_EQ(table.default_key, c.default_key) << c.name;
    }
}

TEST(register_perf_attribute, accepts_an_attribute_sent_again_and_refuses_a_reused_key)
{
    ds::perf::perf_attr_table_t table;
    register_perf_attribute(table, 5, attr(id | time));
    // An identical attribute under the same key is accepted and adds no entry.
    register_perf_attribute(table, 5, attr(id | time));
    EXPECT_EQ(table.attributes_by_key.size(), 1u);

    perf_event_attr_t other = attr(id | time);
    other.config = 1;
    expect_codec_error([&] { register_perf_attribute(table, 5, other); }, codec_error_t::invalid_perf_event_attr,
                       "key reused for different attribs: Invalid perf_event_attr");
    // The refused attribute did not overwrite the registered one, whose config is still 0.
    EXPECT_EQ(table.find_by_key(5)->config, 0u);
}

TEST(register_perf_attribute, refuses_an_aux_watermark_without_sample_id_all)
{
    ds::perf::perf_attr_table_t table;
    perf_event_attr_t a = attr(time, 0);
    // No flag bit is set, so the watermark alone makes sample_id_all necessary.
    a.aux_watermark = 1;
    expect_codec_error([&] { register_perf_attribute(table, 1, a); }, codec_error_t::invalid_perf_event_attr,
                       "no sample_id_all: Invalid perf_event_attr");
}

// Once set, the note stays: the third attribute has no context_switch and does not clear it. All
// three use the id bit, since without ids a second attribute would be refused.
TEST(register_perf_attribute, notes_any_context_switch_attribute)
{
    ds::perf::perf_attr_table_t table;
    register_perf_attribute(table, 1, attr(id));
    EXPECT_FALSE(table.any_context_switch);
    register_perf_attribute(table, 2, attr(id, perf_attrib_flags_t::sample_id_all | perf_attrib_flags_t::context_switch));
    register_perf_attribute(table, 3, attr(id));
    EXPECT_TRUE(table.any_context_switch);
}

// Keys and entries are paired by position, so key 1 goes to id 100 and key 2 to id 200. With three
// keys for two entries the count is refused before any pair is stored, and the map stays empty.
TEST(apply_perf_legacy_keys, names_each_key_by_its_entry_or_applies_nothing)
{
    ds::perf::perf_attr_table_t table;
    ds::perf::perf_read_values_t values;
    values.entries = {{100, 0, 0}, {200, 0, 0}};
    apply_perf_legacy_keys(table, std::vector<std::int32_t> {1, 2}, values);
    EXPECT_EQ(table.keys_by_id, (std::unordered_map<std::uint64_t, std::int32_t> {{100, 1}, {200, 2}}));

    ds::perf::perf_attr_table_t short_table;
    expect_codec_error([&] { apply_perf_legacy_keys(short_table, std::vector<std::int32_t> {1, 2, 3}, values); },
                       codec_error_t::invalid_legacy_keys_count,
                       "proc.record.legacy_keys: Invalid count received for perf legacy keys record");
    EXPECT_TRUE(short_table.keys_by_id.empty());
}

// The same ids are looked up between changes to the table, so an answer kept from an earlier
// lookup, whether a hit or a miss, would show up as wrong.
TEST(perf_attr_table, finds_an_id_again_after_each_registration_changes_what_it_names)
{
    ds::perf::perf_attr_table_t table;
    // Takes the table by reference, so it also follows the assignment below. Both lookup overloads
    // must agree with the separate searches by id and by key.
    const auto expect_found = [&](std::uint64_t sample_id, std::optional<std::int32_t> key) {
        // Starts with a key that is never registered, to show that the lookup overwrites it even
        // when it finds nothing.
        std::optional<std::int32_t> found_key{-7};
        const auto* found = table.find_attribute_by_id(sample_id, found_key);
        EXPECT_EQ(found_key, table.find_by_id(sample_id));
        EXPECT_EQ(found_key, key);
        EXPECT_EQ(found, key ? table.find_by_key(*key) : nullptr);
        EXPECT_EQ(found, table.find_attribute_by_id(sample_id));
    };
    // Without ids, id 0 names the one attribute while it is the only one.
    register_perf_attribute(table, 1, attr(time));
    expect_found(0, 1);
    expect_found(0, 1);
    ds::perf::perf_attr_table_t with_ids;
    register_perf_attribute(with_ids, 1, attr(id | time));
    // Replaces a table that has already answered for id 0. The new one has an attribute with ids
    // and no default, so id 0 must stop resolving.
    table = with_ids;
    expect_found(0, std::nullopt);
    expect_found(5, std::nullopt);
    apply_perf_sample_keys(table, {{5, 1}});
    // The same id was just looked up in vain; the new mapping must take effect all the same.
    expect_found(5, 1);
    // A key with no attribute yet, then its attribute.
    apply_perf_sample_keys(table, {{5, 2}});
    // The key is reported as 2 while the attribute is still null, because an id may be mapped
    // before its attribute arrives.
    expect_found(5, 2);
    register_perf_attribute(table, 2, attr(id | time | callchain));
    // The mapping is unchanged, but the lookup must now return the attribute instead of null.
    expect_found(5, 2);
    ds::perf::perf_read_values_t values;
    values.entries = {{5, 0, 0}};
    apply_perf_legacy_keys(table, std::vector<std::int32_t>{1}, values);
    // Legacy keys replace an existing mapping, here from key 2 back to key 1.
    expect_found(5, 1);
    // A copy answers from its own attributes.
    const ds::perf::perf_attr_table_t copy = table;
    std::optional<std::int32_t> key;
    // Compares addresses, not values: a pointer into the source table would have equal contents
    // but would dangle once that table is gone.
    EXPECT_EQ(copy.find_attribute_by_id(5, key), &copy.attributes_by_key.at(1));
    EXPECT_EQ(key, 1);
}

}
}
