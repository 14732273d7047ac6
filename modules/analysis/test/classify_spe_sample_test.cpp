/*
 * Checks which numbered counters one SPE sample adds to and by how much. sample() builds the
 * input, and classify() runs the function under test and collects the non-zero sums by key. The
 * expected maps start from latencies() and gain one family() for each category the sample falls
 * into, joined by with(). Whole maps are compared, so a surplus key fails a case just as a missing
 * one does. Two further tests cover time summed over several samples and an operation class out of
 * range.
 */
#include "analysis/report/classify_spe_sample.hpp"

#include "expect_assertion.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane::analysis::report {
namespace {

using counts_t = std::map<std::uint64_t, std::uint64_t>;

// These are bits of the presence mask and can be combined. A field whose bit is missing is ignored
// even when it has a value: event bit 18 adds family 19 for an SVE operation when events is set,
// and nothing without it.
constexpr std::uint8_t events = 1;
constexpr std::uint8_t data_source = 2;
constexpr std::uint8_t operation = 4;

// The presence mask is an argument of its own and is not derived from the others, so a case can
// pass event bits or a data source and still mark them as not valid.
profile::spe_sample_values_t sample(std::vector<profile::spe_counter_t> counters,
                                    std::uint8_t operation_class = 0,
                                    std::uint8_t subclass = 0,
                                    std::uint8_t presence = 0,
                                    std::uint64_t event_bits = 0,
                                    std::uint16_t source = 0)
{
    profile::spe_sample_values_t v;
    v.counters = std::move(counters);
    v.operation_class = operation_class;
    v.operation_subclass = subclass;
    v.presence = presence;
    v.events = event_bits;
    v.data_source = source;
    return v;
}

/// The sums the sample adds, by key; keys it adds 0 to are left out.
counts_t classify(const profile::spe_sample_values_t& v)
{
    counts_t counts;
    classify_spe_sample(v, [&](std::uint64_t key, std::uint64_t value) {
        // Keys run from 0 to 131, as the last family starts at 128 and takes four keys. The check
        // also covers keys that are reported with 0.
        EXPECT_LT(key, 132u);
        if (value != 0) {
            // Values are summed, so a key reported twice shows up as a doubled value and is not
            // hidden by the later report.
            counts[key] += value;
        }
    });
    return counts;
}

/// A family of four: count, overflowed, then the execution and issue sums at base + 2 and
/// base + 3 (issue first for the bases 124 and 128).
void family(counts_t& c, std::uint64_t base, std::uint64_t execution, std::uint64_t issue, bool issue_first = false,
            bool overflowed = false)
{
    // A sum of 0 gets no entry, to match classify(). Cases with overflowed latencies pass 0 for
    // both sums, which leaves the count and the overflow count.
    c[base] = 1;
    if (overflowed) {
        c[base + 1] = 1;
    }
    // With base 31, execution 24 goes to key 33 and issue 10 to key 34. With base 124 and
    // issue_first, issue 10 goes to key 126 and execution 24 to key 127.
    const std::uint64_t first = issue_first ? issue : execution;
    const std::uint64_t second = issue_first ? execution : issue;
    if (first != 0) {
        c[base + 2] = first;
    }
    if (second != 0) {
        c[base + 3] = second;
    }
}

/// The counts of keys 2 to 10 of a sample with latencies total 40, issue 10, translation 6.
counts_t latencies()
{
    // Key 7 is what remains of the total: 40 - 10 - 6 = 24. Keys 8 to 10 are shares of the total
    // in units of 1/65536, rounded down: 10 * 65536 / 40 = 16384, 6 * 65536 / 40 = 9830 and 24 *
    // 65536 / 40 = 39321.
    return {{2, 1}, {4, 40}, {5, 10}, {6, 6}, {7, 24}, {8, 16384}, {9, 9830}, {10, 39321}};
}

// The map is taken by value, so a change made for one case does not reach the base counts of
// another.
counts_t with(counts_t c, const std::function<void(counts_t&)>& change)
{
    change(c);
    return c;
}

// Pairs of counter index and latency: 0 is the total, 1 the issue and 2 the translation latency.
// The 24 that the cases pass to family() as execution is the remainder, 40 - 10 - 6.
const std::vector<profile::spe_counter_t> l40 = {{0, 40}, {1, 10}, {2, 6}};

TEST(classify_spe_sample, latencies_operations_data_sources_and_events)
{
    struct case_t {
        std::string name;
        profile::spe_sample_values_t values;
        // A store counts as having updated a cache when the access bit is set without its refill
        // or miss bit: event bit 2 without bit 3 gives family 115, and bit 8 without bit 9 gives
        // family 119.
        counts_t expected;
    };
    // Issue 8 and translation 5 exceed a total of 10, so the remainder is held at 0 and keys 7 and
    // 10 are missing. A latency of 4095 or more, in any of the three, counts the sample in key 3
    // and adds no latency values, while 4094 is still summed in full.
    const std::vector<case_t> cases{
        {"latencies 100, 30, 20", sample({{0, 100}, {1, 30}, {2, 20}}),
         {{2, 1}, {4, 100}, {5, 30}, {6, 20}, {7, 50}, {8, 19660}, {9, 13107}, {10, 32768}}},
        {"issue and translation beyond the total", sample({{0, 10}, {1, 8}, {2, 5}}),
         {{2, 1}, {4, 10}, {5, 8}, {6, 5}, {8, 52428}, {9, 32768}}},
        {"a total of 4095, a branch", sample({{0, 4095}, {1, 3}}, 2, 0, operation),
         {{2, 1}, {3, 1}, {23, 1}, {24, 1}}},
        {"an issue latency of 4095", sample({{0, 10}, {1, 4095}}), {{2, 1}, {3, 1}}},
        {"a translation latency of 5000", sample({{2, 5000}}), {{2, 1}, {3, 1}}},
        {"a latency of 4094", sample({{0, 4094}}), {{2, 1}, {4, 4094}, {7, 4094}, {10, 65536}}},
        {"no counters", sample({}), {{2, 1}}},
        {"counters beyond the three latencies", sample({{3, 4095}, {7, 9}}), {{2, 1}}},
        {"no operation", sample(l40, 1, 0, events, 0x10), latencies()},
        {"other", sample(l40, 0, 0, operation), with(latencies(), [](counts_t& c) { family(c, 11, 24, 10); })},
        {"SVE", sample(l40, 0, 0x08, operation), with(latencies(), [](counts_t& c) { family(c, 15, 24, 10); })},
        {"SVE with an empty predicate", sample(l40, 0, 0x0a, operation | events, 1u << 18),
         with(latencies(), [](counts_t& c) { family(c, 15, 24, 10); family(c, 19, 24, 10); })},
        {"SVE with an empty predicate, events not valid", sample(l40, 0, 0x0a, operation, 1u << 18),
         with(latencies(), [](counts_t& c) { family(c, 15, 24, 10); })},
        {"not SVE: bit 0 of the subclass", sample(l40, 0, 0x09, operation),
         with(latencies(), [](counts_t& c) { family(c, 11, 24, 10); })},
        {"a mispredicted branch", sample(l40, 2, 0, operation | events, 1u << 7),
         with(latencies(), [](counts_t& c) { family(c, 23, 24, 10); family(c, 27, 24, 10); })},
        {"a general-purpose load from L1", sample(l40, 1, 0, operation | data_source, 0, 0),
         with(latencies(), [](counts_t& c) { family(c, 31, 24, 10); family(c, 79, 24, 10); family(c, 39, 24, 10); })},
        {"a load from DRAM, its source not valid", sample(l40, 1, 0, operation, 0, 14),
         with(latencies(), [](counts_t& c) { family(c, 31, 24, 10); family(c, 39, 24, 10); })},
        {"a load from data source 1", sample(l40, 1, 0, operation | data_source, 0, 1),
         with(latencies(), [](counts_t& c) { family(c, 31, 24, 10); family(c, 39, 24, 10); })},
        {"an atomic load from the peer cluster with a remote access", sample(l40, 1, 0x02, operation | data_source | events, 1u << 10, 12),
         with(latencies(), [](counts_t& c) { family(c, 31, 24, 10); family(c, 99, 24, 10); family(c, 111, 24, 10); family(c, 51, 24, 10); })},
        {"an FP load from L2", sample(l40, 1, 0x04, operation | data_source, 0, 8),
         with(latencies(), [](counts_t& c) { family(c, 31, 24, 10); family(c, 83, 24, 10); family(c, 35, 24, 10); })},
        {"an SVE load", sample(l40, 1, 0x08, operation),
         with(latencies(), [](counts_t& c) { family(c, 31, 24, 10); family(c, 47, 24, 10); })},
        {"another load", sample(l40, 1, 0x10, operation),
         with(latencies(), [](counts_t& c) { family(c, 31, 24, 10); family(c, 43, 24, 10); })},
        {"a store that updated L1 and the LLC", sample(l40, 1, 0x01, operation | events, (1u << 2) | (1u << 8)),
         with(latencies(), [](counts_t& c) { family(c, 55, 24, 10); family(c, 115, 24, 10); family(c, 119, 24, 10); family(c, 63, 24, 10); })},
        {"a store with L1 access and refill", sample(l40, 1, 0x05, operation | events, (1u << 2) | (1u << 3)),
         with(latencies(), [](counts_t& c) { family(c, 55, 24, 10); family(c, 59, 24, 10); })},
        {"an exclusive store with LLC access and miss", sample(l40, 1, 0x03, operation | events, (1u << 8) | (1u << 9)),
         with(latencies(), [](counts_t& c) { family(c, 55, 24, 10); family(c, 75, 24, 10); })},
        {"a TLB access without walk", sample(l40, 1, 0x01, operation | events, 1u << 4),
         with(latencies(), [](counts_t& c) { c[123] = 1; family(c, 55, 24, 10); family(c, 63, 24, 10); })},
        {"a TLB walk and an unaligned access", sample(l40, 1, 0x09, operation | events, (1u << 4) | (1u << 5) | (1u << 11)),
         with(latencies(), [](counts_t& c) {
             // Key 123 counts TLB accesses and has no sums beside it, so it is set directly and
             // not through family(). The walk and the unaligned access add the families at 124 and
             // 128.
             c[123] = 1;
             family(c, 124, 24, 10, true); family(c, 128, 24, 10, true); family(c, 55, 24, 10); family(c, 71, 24, 10);
         })},
        {"events not valid", sample(l40, 1, 0x01, operation, (1u << 2) | (1u << 4) | (1u << 5) | (1u << 8) | (1u << 11)),
         with(latencies(), [](counts_t& c) { family(c, 55, 24, 10); family(c, 63, 24, 10); })},
        {"an overflowed TLB walk", sample({{0, 4095}}, 1, 0, operation | events, (1u << 4) | (1u << 5)),
         with({{2, 1}, {3, 1}}, [](counts_t& c) {
             // Overflow does not stop the classification: the TLB access is still counted, and the
             // families reached get a count and an overflow count but no sums.
             c[123] = 1;
             family(c, 124, 0, 0, true, true); family(c, 31, 0, 0, false, true); family(c, 39, 0, 0, false, true);
         })},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify(c.values), c.expected);
    }
}

TEST(classify_spe_sample, the_whole_time_delta_is_added)
{
    counts_t counts;
    // The second delta does not fit in 32 bits, so a sum cut to that width would show. Together
    // they make 6'000'000'000 under key 0.
    for (const std::uint64_t delta : {1'000'000'000ull, 5'000'000'000ull}) {
        profile::spe_sample_values_t v = sample({});
        v.time_delta = delta;
        for (const auto& [key, value] : classify(v)) {
            counts[key] += value;
        }
    }
    // With time_delta left at its default, this sample adds to key 2 but not to keys 0 and 1:
    // three samples, two of them with a known time.
    profile::spe_sample_values_t unknown = sample({});
    for (const auto& [key, value] : classify(unknown)) {
        counts[key] += value;
    }
    EXPECT_EQ(counts, (counts_t{{0, 6'000'000'000}, {1, 2}, {2, 3}}));
}

TEST(classify_spe_sample, an_operation_class_beyond_branch_is_a_broken_invariant)
{
    // The cases above use class 0 for other operations, 1 for loads and stores and 2 for branches,
    // so 3 is the first value past them.
    test::expect_assertion([] { classify(sample({}, 3, 0, operation)); }, "Unexpected operation_type.klass");
    // Without a valid operation the class is not looked at.
    EXPECT_EQ(classify(sample({}, 3, 0, 0)), (counts_t{{2, 1}}));
}

}
}
