/*
 * Checks how the id fields that close a perf record are read back from its end. The common sample
 * type gives the id's distance from the last word, the id or a default key selects an attribute in
 * the table, and that attribute's sample type tells which words before and after the id are time,
 * CPU and so on. The tests cover the usual layouts, an id of zero, the failures with code and
 * message, and the choice of a record's CPU.
 */
#include "data-source/perf/codec/sample_id_extractor.hpp"

#include "data-source/perf/codec/perf_record_cursor.hpp"
#include "data-source/perf/types.hpp"
#include "perf_test_builders.hpp"

#include <gtest/gtest.h>

namespace corvane::ds::perf {
namespace {

using st = perf_sample_type_t;
using test::attr_with;
using test::codec_failure;
using test::make_table;
using test::packed_record;
using test::record_reader_t;

constexpr std::uint64_t pid_tid = (std::uint64_t{11} << 32) | 10;  // pid 10, tid 11

TEST(sample_id_extractor, takes_the_trailer_fields_from_the_end_by_sample_type)
{
    struct case_t {
        const char* name;
        std::uint64_t common;
        perf_event_attr_t attr;
        std::optional<std::int32_t> default_key;
        std::vector<std::uint64_t> words;
        // Ordered as id, cpu, stream_id, time, tid_word and attribute. The attribute is null in
        // the cases because the table is built only in the loop, where the result is compared with
        // the table's own entry.
        perf_sample_id_t expected;
    };
    // STREAM_ID and CPU follow ID in the trailer, so each of them moves the id one word away from
    // the end. TID and TIME come before it and do not, which is why an attribute may sample TID
    // when the common type does not, as in the second case.
    const case_t cases[] = {
        {"ID and CPU: the id is second to last", st::id | st::time | st::cpu, attr_with(st::id | st::time | st::cpu), {},
         {5000, 7, 3}, {7, 3, 0, 5000, 0, nullptr}},
        {"ID, STREAM_ID and CPU: third to last", st::id | st::stream_id | st::cpu,
         attr_with(st::tid | st::id | st::stream_id | st::cpu), {}, {pid_tid, 7, 99, 2}, {7, 2, 99, 0, pid_tid, nullptr}},
        {"IDENTIFIER: the last word", st::identifier, attr_with(st::identifier | st::tid | st::time | st::cpu), {},
         {pid_tid, 5000, 1, 7}, {7, 1, 0, 5000, pid_tid, nullptr}},
        {"IDENTIFIER together with ID", st::identifier, attr_with(st::identifier | st::id | st::time), {},
         {5000, 7, 7}, {7, 0, 0, 5000, 0, nullptr}},
        {"no ids: the default attribute", st::time | st::cpu, attr_with(st::time | st::cpu), 1, {5000, 4},
         {0, 4, 0, 5000, 0, nullptr}},
        {"fixed fields before the trailer are dropped", st::id | st::time, attr_with(st::id | st::time), {},
         {1, 2, 3, 4, 5, 6, 7, 8, 5000, 7}, {7, 0, 0, 5000, 0, nullptr}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Id 7 is registered only for cases without a default key, so the default case cannot
        // succeed through an id.
        const auto table = make_table(c.common, {{1, c.attr, c.default_key ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{7}}},
                                      c.default_key);
        record_reader_t r(packed_record(3, c.words));
        const auto got = sample_id_extractor_t::extract(c.common, table, r.cursor);
        EXPECT_EQ(got.id, c.expected.id);
        EXPECT_EQ(got.cpu, c.expected.cpu);
        EXPECT_EQ(got.stream_id, c.expected.stream_id);
        EXPECT_EQ(got.time, c.expected.time);
        EXPECT_EQ(got.tid_word, c.expected.tid_word);
        EXPECT_EQ(got.attribute, table.find_by_key(1));
        // Words ahead of the trailer count as consumed too. In the last case the values 1 to 8 are
        // passed over and only 5000 and 7 are used.
        EXPECT_FALSE(r.cursor.has_words());
    }
}

TEST(sample_id_extractor, an_id_of_zero_while_ids_are_used_gives_the_empty_sample_id)
{
    const auto table = make_table(st::id | st::time, {{1, attr_with(st::id | st::time), {7}}});
    // The last word is the id and it is 0. That is not treated as an unknown id: nothing is
    // thrown, and even the time 5000 is dropped from the result.
    record_reader_t r(packed_record(2, {7, 1, 5000, 0}));
    const auto got = sample_id_extractor_t::extract(st::id | st::time, table, r.cursor);
    EXPECT_EQ(got.attribute, nullptr);
    EXPECT_EQ(got.time, 0u);
    EXPECT_EQ(got.id, 0u);
}

TEST(sample_id_extractor, fails_on_trailers_that_name_no_usable_attribute)
{
    struct case_t {
        const char* name;
        std::uint64_t common;
        perf_event_attr_t attr;
        std::vector<std::uint64_t> words;
        int code;
        std::string message;
    };
    // Code 30 means that there are too few words to reach the id, and 29 that the lookup found no
    // attribute. Code 16 means that the attribute would place the id elsewhere than the common
    // type does. Code 2 comes last: the single word 7 yields id and attribute, but the time has no
    // word left.
    const case_t cases[] = {
        {"no words while IDENTIFIER is used", st::identifier, attr_with(st::identifier), {}, 30,
         "could not read sample_id: Invalid perf data record - no record id found"},
        {"no words while ID is used", st::id, attr_with(st::id), {}, 30,
         "could not read sample_id: Invalid perf data record - no record id found"},
        {"fewer words than ID, STREAM_ID and CPU need", st::id | st::stream_id | st::cpu,
         attr_with(st::id | st::stream_id | st::cpu), {7, 1}, 30,
         "could not read sample_id: Invalid perf data record - no record id found"},
        {"unknown id", st::id, attr_with(st::id), {99}, 29,
         "no matching attribute: Invalid perf data record - no attrib found for id"},
        {"no ids and no default attribute", st::time, attr_with(st::time), {5000}, 29,
         "no matching attribute: Invalid perf data record - no attrib found for id"},
        {"attribute samples the CPU, the common type does not", st::id | st::time, attr_with(st::id | st::time | st::cpu),
         {5000, 7}, 16, "combination doesn't match common_sample_type: Invalid perf_event_attr"},
        {"attribute without ID under a common ID", st::id | st::time, attr_with(st::time), {5000, 7}, 16,
         "combination doesn't match common_sample_type: Invalid perf_event_attr"},
        {"a field without its word", st::id, attr_with(st::tid | st::time | st::id), {7}, 2,
         "could not read sample_id field: Input too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No default key is passed, so a record without ids has no attribute to fall back on.
        const auto table = make_table(c.common, {{1, c.attr, {7}}});
        record_reader_t r(packed_record(3, c.words));
        const auto failure = codec_failure([&] { sample_id_extractor_t::extract(c.common, table, r.cursor); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->first, c.code);
        EXPECT_EQ(failure->second, c.message);
    }
}

TEST(record_cpu, takes_the_sampled_cpu_only_when_the_attribute_samples_it)
{
    const auto with_cpu = attr_with(st::cpu);
    const auto without = attr_with(st::time);
    // The second argument is the CPU from the sample id and the third the one to fall back on. The
    // fallback also serves a null attribute, as the empty sample id has.
    EXPECT_EQ(record_cpu(&with_cpu, 5, 2), 5u);
    EXPECT_EQ(record_cpu(&without, 5, 2), 2u);
    EXPECT_EQ(record_cpu(nullptr, 5, 2), 2u);
}

}
}
