/*
 * Round-trips thread backtrace samples through the codec that packs them into a byte buffer for
 * queueing. A caller asks for the size, provides that many bytes, writes the sample and later
 * reads it back into an object that may already hold data. One test checks that values survive
 * exactly and that the write keeps to its announced size. The other puts an upper bound on the
 * packed size of a typical call chain.
 */
#include "zqcformat/pass_two/queued_backtrace_codec.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using ds::perf::perf_register_values_t;
using ds::perf::perf_sample_regs_abi_t;
using backtrace_t = thread_backtrace_event_t<task_id_t, perf_register_values_t>;
using codec_t = queued_payload_codec_t<backtrace_t>;

void expect_same(const backtrace_t& actual, const backtrace_t& expected, const std::string& name)
{
    EXPECT_EQ(actual.kind, expected.kind) << name;
    EXPECT_EQ(actual.switch_state, expected.switch_state) << name;
    EXPECT_EQ(actual.cpu, expected.cpu) << name;
    EXPECT_EQ(actual.task, expected.task) << name;
    // The pid is compared on its own, so a lost pid fails here whatever the equality of the task
    // covers. The last case relies on this with pid 78 marked as not valid.
    EXPECT_EQ(actual.task.pid, expected.task.pid) << name;
    EXPECT_EQ(actual.call_chain, expected.call_chain) << name;
    EXPECT_EQ(actual.registers, expected.registers) << name;
    EXPECT_EQ(actual.values, expected.values) << name;
}

TEST(queued_backtrace_codec, samples_come_back_whole_into_an_object_that_held_another)
{
    struct case_t {
        std::string name;
        backtrace_t sample;
    };
    const std::vector<case_t> cases{
        {"chain only",
         {sample_classification_t::timer, 0, 3, {41, true, 42}, {0xFFFFFFFFFFFFFE00ull, 0x1000, 0x2000}, {}, {}}},
        {"nothing but the fixed fields", {sample_classification_t::metric, 0, 0, {0, false, 0}, {}, {}, {}}},
        {"registers and values",
         {sample_classification_t::context_switch, 0x40, 7, {0xFFFFFFFFu, true, 0xFFFFFFFEu},
          {0xFFFFFFFFFFFFFF80ull, 0xFFFF800010000000ull, 0xFFFFFFFFFFFFFE00ull, 0x400123},
          {perf_sample_regs_abi_t::abi_64, {{29, 0x7FFF0000}, {30, 0x400100}, {32, 0x400123}}, true},
          {{1, 100}, {0xFFFFFFFFu, -5}}}},
        {"a 32-bit register set", {sample_classification_t::event, 0, 1, {5, true, 6}, {0xFFFFFFFFFFFFFE00ull, 0x8000},
                                   {perf_sample_regs_abi_t::abi_32, {{14, 0x8001}, {15, 0x8000}}, false}, {{9, 1}}}},
        // Frames that jump across the whole address range both ways, the widest fields and values.
        {"extreme differences and widths",
         {sample_classification_t::metric, 0xFFFFFFFFu, 0xFFFFFFFFu, {0xFFFFFFFFu, false, 0xFFFFFFFFu},
          {0xFFFFFFFFFFFFFF80ull, 0, 0xFFFFFFFFFFFFFFFFull, 1, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull,
           0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFE00ull},
          {perf_sample_regs_abi_t::abi_64, {{0, 0}, {63, 0xFFFFFFFFFFFFFFFFull}, {64, 0x8000000000000000ull}}, false},
          {{0, std::numeric_limits<std::int64_t>::min()}, {1, std::numeric_limits<std::int64_t>::max()}, {2, -1},
           {3, 0}}}},
        {"a pid kept though it is not valid", {sample_classification_t::timer, 0, 2, {77, false, 78}, {0x10}, {}, {}}},
    };
    // Left over from a longer sample: read must replace every field and vector, not add to them.
    backtrace_t into{sample_classification_t::event, 9, 9, {9, true, 9}, std::vector<std::uint64_t>(40, 9),
                     {perf_sample_regs_abi_t::abi_64, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, true},
                     {{9, 9}, {9, 9}, {9, 9}}};
    // The same target object serves all cases, so each read also has to clear what the case before
    // it left. The second case, with empty vectors, follows one with three frames.
    for (const auto& c : cases) {
        const std::size_t size = codec_t::size(c.sample);
        // One guard byte beyond the announced size shows a write that runs over. It catches only
        // the first byte past the end, and only if the value written there is not 0xEE.
        std::vector<std::byte> bytes(size + 1, std::byte{0xEE});
        codec_t::write(c.sample, bytes.data());
        EXPECT_EQ(bytes[size], std::byte{0xEE}) << c.name << ": wrote past its size";
        codec_t::read(bytes.data(), into);
        expect_same(into, c.sample, c.name);
    }
}

TEST(queued_backtrace_codec, a_chain_of_neighbouring_frames_packs_well_below_its_fixed_width)
{
    backtrace_t sample{sample_classification_t::timer, 0, 5, {1200, true, 1201}, {0xFFFFFFFFFFFFFF80ull}, {}, {{3, 250'000}}};
    for (std::uint64_t i = 0; i < 12; ++i) {
        // The factor i * 7 % 5 runs 0, 2, 4, 1, 3 and repeats, so the steps between frames are
        // uneven: 0x12468 or 0xC964. They are tiny next to the 64-bit addresses, which gives an
        // encoding of differences something to gain.
        sample.call_chain.push_back(0xFFFFFFFF81000000ull + 0x1234 * (i * 7 % 5) + i * 0x10000);
    }
    // With 13 frames and one value this is 8 * 13 + 16 + 24 = 144 bytes, so the packed sample has
    // to stay below 72.
    const std::size_t fixed_width = 8 * sample.call_chain.size() + 16 * sample.values.size() + 24;
    EXPECT_LT(codec_t::size(sample), fixed_width / 2);
}

}
}
