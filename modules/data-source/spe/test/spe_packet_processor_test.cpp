/*
 * Drives the packet processor with hand-built packets and checks the record it leaves in an
 * optional slot owned by the test. A table covers sequences for a single record and the failures;
 * separate tests cover a repeated counter index, two records in a row and a reset midway. The
 * processor writes to the slot given at construction, so the slot is declared first. Ending a
 * record and filling the slot are separate results: an end without content returns true and leaves
 * the slot empty.
 */
#include "data-source/spe/spe_packet_processor.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::ds::spe {
namespace {

using ht = spe_header_type_t;
using pt = spe_payload_type_t;

spe_packet_t normal(std::uint8_t header, pt size = pt::none, std::uint64_t payload = 0)
{
    // The fields go payload first, unlike the parameters; a normal header has no second byte, so
    // that field is 0.
    return {payload, header, 0, ht::normal, size};
}

spe_packet_t extended(std::uint8_t prefix, std::uint8_t second, pt size, std::uint64_t payload)
{
    return {payload, prefix, second, ht::extended, size};
}

// Starts from a default record, so each expectation sets only the fields that its packets change.
spe_record_t record_with(auto&& fill)
{
    spe_record_t r;
    fill(r);
    return r;
}

struct processor_case_t {
    const char* name;
    std::vector<spe_packet_t> packets;
    /// The record in the output slot after the last packet; none: the slot stays empty.
    std::optional<spe_record_t> record;
    /// The last packet's result.
    bool completes = true;
    /// Non-empty: the error code's value and the message of the failure the packets end with.
    std::optional<int> code = std::nullopt;
    std::string message = {};
};

// For counters and addresses the low three header bits give the index, and an extended prefix adds
// eight times its low two bits: 0x9A is counter 2, 0x22 with 0x98 is 2 * 8 + 0 = 16, 0x23 with
// 0x9F is 3 * 8 + 7 = 31, and 0x21 with 0xB5 is the rejected address 1 * 8 + 5 = 13.
TEST(spe_packet_processor, keeps_skips_and_rejects_by_header_and_index)
{
    const std::uint64_t pc = 0x00FF800000001000;
    const processor_case_t cases[] = {
        {"pc, events and timestamp make one record",
         {normal(0xB0, pt::u64, pc), normal(0x42, pt::u8, 0x02), normal(0x71, pt::u64, 1234)},
         record_with([&](spe_record_t& r) {
             // The timestamp packet 0x71 closes this record by itself; no end packet 0x01 follows
             // it.
             r.pc = pc;
             r.events = 0x02;
             r.present = spe_events_present;
             r.timestamp = 1234;
         })},
        {"end after padding only leaves the slot empty", {normal(0x00), normal(0x00), normal(0x01)}, std::nullopt},
        {"an EL2 context is not replaced by a later EL1 one",
         {normal(0x65, pt::u32, 7), normal(0x64, pt::u32, 9), normal(0x01)},
         record_with([](spe_record_t& r) { r.context_id = 7; })},
        {"a later EL1 context replaces an earlier one",
         {normal(0x64, pt::u32, 9), normal(0x64, pt::u32, 11), normal(0x01)},
         record_with([](spe_record_t& r) { r.context_id = 11; })},
        {"counters are kept ordered by index, extended ones from 16",
         {normal(0x9A, pt::u16, 30), normal(0x98, pt::u16, 10), extended(0x22, 0x98, pt::u16, 160),
          extended(0x23, 0x9F, pt::u16, 310), normal(0x01)},
         record_with([](spe_record_t& r) { r.counters = {{0, 10}, {2, 30}, {16, 160}, {31, 310}}; })},
        {"data source, operation type, extended pc",
         {normal(0x53, pt::u16, 0x1234), normal(0x49, pt::u8, 0x06), extended(0x20, 0xB0, pt::u64, pc), normal(0x01)},
         record_with([&](spe_record_t& r) {
             // The low two bits of 0x49 give class 1 and its payload becomes the subclass. The pc
             // is set too, yet has no bit in the expected mask.
             r.data_source = 0x1234;
             r.operation_class = 1;
             r.operation_subclass = 0x06;
             r.present = spe_data_source_present | spe_operation_present;
             r.pc = pc;
         })},
        {"data, other addresses and unknown kinds are ignored",
         {normal(0xB2, pt::u64, 0x5555), normal(0xB1, pt::u64, 1), extended(0x22, 0xB0, pt::u64, 2),
          extended(0x24, 0x9B, pt::u16, 3), normal(0x63, pt::u32, 4), normal(0x01)},
         std::nullopt},
        {"no record before its end", {normal(0xB0, pt::u64, pc), normal(0x42, pt::u8, 1)}, std::nullopt, false},
        {"counter index 3", {normal(0x9B, pt::u16, 1)}, std::nullopt, false, 31,
         "unexpected counter packet: Reserved SPE value was receeived"},
        {"extended counter index 8", {extended(0x21, 0x98, pt::u16, 1)}, std::nullopt, false, 31,
         "unexpected counter packet: Reserved SPE value was receeived"},
        {"address index 5", {normal(0xB5, pt::u64, 1)}, std::nullopt, false, 31,
         "unexpected address packet: Reserved SPE value was receeived"},
        {"extended address index 13", {extended(0x21, 0xB5, pt::u64, 1)}, std::nullopt, false, 31,
         "unexpected address packet: Reserved SPE value was receeived"},
        {"operation class 3", {normal(0x4B, pt::u8, 0)}, std::nullopt, false, 31,
         "unexpected operation type class: Reserved SPE value was receeived"},
        {"context index 2", {normal(0x66, pt::u32, 0)}, std::nullopt, false, 31,
         "unexpected context index: Reserved SPE value was receeived"},
        {"a known normal kind with another size", {normal(0x42, pt::u16, 0)}, std::nullopt, false, 23,
         "Unexpected packet size for normal header 0x42: u16: Invalid SPE byte sequence was received"},
        {"a known extended kind with another size", {extended(0x20, 0x98, pt::u64, 0)}, std::nullopt, false, 23,
         "Unexpected packet size for extended header 0x20+0x98: u64: Invalid SPE byte sequence was received"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new slot and processor for each case keep one case's contents from reaching the next.
        std::optional<spe_record_t> slot;
        spe_packet_processor_t processor(slot);
        bool last = false;
        try {
            for (const auto& packet : c.packets) {
                // Overwritten by each packet, so only the last result is left for the check after
                // the loop.
                last = processor.process_packet(packet);
            }
            EXPECT_FALSE(c.code) << "no error";
        }
        catch (const codec_exception_t& e) {
            // Ends the whole test on an unexpected exception, since the empty code must not be
            // dereferenced below.
            ASSERT_TRUE(c.code) << e.what();
            EXPECT_EQ(e.code().value(), *c.code);
            EXPECT_EQ(e.code().category(), codec_error_category());
            // The text is the detail given at the throw, then ": " and the message of the code.
            EXPECT_EQ(std::string(e.what()), c.message);
            // Skips the checks below, so the `record` and `completes` of a failure case are not
            // examined.
            continue;
        }
        EXPECT_EQ(last, c.completes);
        EXPECT_EQ(slot, c.record);
    }
}

// Both packets have index 0. The builder's lower-bound search finds the first entry again, so its
// check fails, and the exception's text is the checked expression itself.
TEST(spe_packet_processor, a_counter_index_twice_in_one_record_is_a_broken_invariant)
{
    std::optional<spe_record_t> slot;
    spe_packet_processor_t processor(slot);
    processor.process_packet(normal(0x98, pt::u16, 1));
    try {
        processor.process_packet(normal(0x98, pt::u16, 2));
        FAIL() << "no exception";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "inserted");
    }
}

// The second record uses counter index 0 again, so a counter left over from the first would fail
// the duplicate check. Context 5 must be gone as well, and the slot ends up with the second record
// in place of the first.
TEST(spe_packet_processor, each_record_starts_empty_after_the_previous_one_ended)
{
    std::optional<spe_record_t> slot;
    spe_packet_processor_t processor(slot);
    processor.process_packet(normal(0x64, pt::u32, 5));
    processor.process_packet(normal(0x98, pt::u16, 1));
    EXPECT_TRUE(processor.process_packet(normal(0x01)));
    processor.process_packet(normal(0x98, pt::u16, 2));
    EXPECT_TRUE(processor.process_packet(normal(0x71, pt::u64, 9)));
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot->context_id);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(slot->counters, (std::vector<zqcformat::pass_two::spe_record_counter_t>{{0, 2}}));
    EXPECT_EQ(slot->timestamp, 9u);
}

TEST(spe_packet_processor, reset_drops_the_record_being_built)
{
    std::optional<spe_record_t> slot;
    spe_packet_processor_t processor(slot);
    processor.process_packet(normal(0xB0, pt::u64, 1));
    processor.reset();
    // The end still returns true, but nothing was collected since the reset, so no record is
    // written.
    EXPECT_TRUE(processor.process_packet(normal(0x01)));
    EXPECT_FALSE(slot);
}

}
}
