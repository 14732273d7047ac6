/*
 * Feeds encoded A64 and A32 instructions to the recogniser of frame set-up, epilogue and return
 * positions and compares what it noted with expected values. The table tests call the note
 * functions directly on a fresh header_footer_state_t, one word per row. The later tests go
 * through function_record_map_contents_t, where a symbol comes first, then its region with the
 * instruction family, then the opcode runs, and finish hands out the summaries. The last test
 * checks that runs without a region or of the wrong size are refused.
 */
#include "analysis/images/function_header_footer.hpp"
#include "analysis/images/function_record_map_contents.hpp"
#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace corvane::analysis::images {
namespace {

// The position at which the tables note their word. It differs from the 4 used for an earlier
// epilogue and from 0, so a result shows whether a field was set by this word, kept, or rewritten.
constexpr symbol_pos_t q = 8;
constexpr std::optional<symbol_pos_t> none = std::nullopt;

// One row holds a word, the state before it and the state wanted after it. The whole outcome is
// listed, so a row also fails when the word touches a field it should leave alone.
struct word_case_t {
    const char* text;
    std::uint32_t word;
    std::optional<symbol_pos_t> epilogue_before; // what an earlier instruction left
    std::optional<symbol_pos_t> frame_setup;
    std::optional<symbol_pos_t> epilogue;
    std::optional<symbol_pos_t> return_pos;
    bool frameless;
};

void expect_effect(const word_case_t& c, const header_footer_state_t& state)
{
    SCOPED_TRACE(c.text);
    EXPECT_EQ(state.frame_setup_pos, c.frame_setup);
    EXPECT_EQ(state.epilogue_pos, c.epilogue);
    EXPECT_EQ(state.return_pos, c.return_pos);
    EXPECT_EQ(state.frameless, c.frameless);
}

// The near misses matter as much as the hits: br x30 is no return, and stp with write-back leaves
// frameless true where the plain offset form clears it. A load pair at 8 sets the epilogue to 8,
// but with 4 noted earlier it stays 4.
TEST(function_header_footer, a64_words_have_the_effect_of_their_rule)
{
    // Words from llvm-mc-19 -triple=aarch64 -show-encoding.
    const std::vector<word_case_t> cases = {
        {"mov x29, sp", 0x910003FD, none, q, none, none, false},
        {"add x29, sp, #16", 0x910043FD, none, q, none, none, false},
        {"adds x29, sp, #0", 0xB10003FD, none, q, none, none, false},
        {"sub x29, sp, #16", 0xD10043FD, none, none, none, none, true},
        {"sub sp, sp, #32", 0xD10083FF, none, none, none, none, true},
        {"ret", 0xD65F03C0, none, none, none, q, true},
        {"ret x3", 0xD65F0060, none, none, none, q, true},
        {"br x30", 0xD61F03C0, none, none, none, none, true},
        {"blr x30", 0xD63F03C0, none, none, none, none, true},
        {"ldp x29, x30, [sp], #16", 0xA8C17BFD, none, none, q, none, true},
        {"ldp x29, x30, [sp], #16 after an epilogue", 0xA8C17BFD, 4, none, 4, none, true},
        {"stp x29, x30, [sp, #-16]!", 0xA9BF7BFD, none, none, none, none, true},
        {"stp x29, x30, [sp, #16]", 0xA9017BFD, none, none, none, none, false},
        {"ldp x29, x30, [sp, #16]", 0xA9417BFD, none, none, q, none, true},
        {"str x30, [sp, #8]", 0xF90007FE, none, none, none, none, false},
        {"ldr x30, [sp, #8]", 0xF94007FE, none, none, q, none, true},
        {"nop", 0xD503201F, none, none, none, none, true},
    };
    for (const word_case_t& c : cases) {
        // A new state per row keeps rows independent. It starts frameless and without positions,
        // which is what the nop row expects back.
        header_footer_state_t state;
        state.epilogue_pos = c.epilogue_before;
        note_a64_instruction(state, q, c.word);
        expect_effect(c, state);
    }
}

// The tables seed no more than the epilogue, so this rule needs two words: the set-up noted at 4
// is emptied by the register save at 8, while frameless stays false.
TEST(function_header_footer, a64_register_saves_empty_an_earlier_frame_setup)
{
    header_footer_state_t state;
    note_a64_instruction(state, 4, 0x910003FD); // mov x29, sp
    note_a64_instruction(state, 8, 0xF90007FE); // str x30, [sp, #8]
    EXPECT_EQ(state.frame_setup_pos, none);
    EXPECT_FALSE(state.frameless);
}

// A32 differs from A64 in two ways seen here. A later pop replaces the epilogue, 4 becoming 8, and
// a return counts when an epilogue was noted before it: bx lr at 8 after an epilogue at 4 gives
// return 4 and epilogue 0, but alone it changes nothing.
TEST(function_header_footer, a32_words_have_the_effect_of_their_rule)
{
    // Words from llvm-mc-19 -triple=armv7 -show-encoding.
    const std::vector<word_case_t> cases = {
        {"push {r11, lr}", 0xE92D4800, none, none, none, none, false},
        {"stm r0, {r4, lr}", 0xE8804010, none, none, none, none, false},
        {"add r11, sp, #4", 0xE28DB004, none, q, none, none, true},
        {"mov r11, sp", 0xE1A0B00D, none, q, none, none, true},
        {"sub sp, sp, #8", 0xE24DD008, none, none, none, none, true},
        {"mul r11, r0, r1", 0xE00B0190, none, none, none, none, true},
        {"nop", 0xE320F000, none, none, none, none, true},
        {"pop {r11, lr}", 0xE8BD4800, none, none, q, none, true},
        {"pop {r11, lr} after an epilogue", 0xE8BD4800, 4, none, q, none, true},
        {"bx lr without an epilogue", 0xE12FFF1E, none, none, none, none, true},
        {"bx lr", 0xE12FFF1E, 4, none, 0, 4, true},
        {"bxj lr", 0xE12FFF2E, 4, none, 0, 4, true},
        {"mov pc, lr", 0xE1A0F00E, 4, none, 0, 4, true},
        {"pop {pc}", 0xE49DF004, 4, none, 0, 4, true},
        {"pop {r11, pc}", 0xE8BD8800, 4, none, 0, 4, true},
        {"ldm r0, {r11, pc}", 0xE8908800, 4, none, 4, none, true},
        {"mov lr, pc", 0xE1A0E00F, 4, none, 4, none, true},
        {"push {r11}", 0xE52DB004, none, q, none, none, true},
        {"push {lr}", 0xE52DE004, none, none, none, none, false},
        {"pop {r11}", 0xE49DB004, 4, none, q, none, true},
        {"unconditional space", 0xF92D4800, none, none, none, none, true},
    };
    for (const word_case_t& c : cases) {
        header_footer_state_t state;
        state.epilogue_pos = c.epilogue_before;
        note_a32_instruction(state, q, c.word);
        expect_effect(c, state);
    }
}

/// Feeds one function of 4-byte detailed runs in one region of family through the contents and
/// returns its summary.
function_header_footer_t summarise(instruction_family_t family,
                                   const std::vector<std::uint32_t>& words,
                                   std::uint64_t stack_frame_size)
{
    function_record_map_contents_t contents({});
    image_symbol_t symbol;
    // The size follows the word count so that the runs end where the region does: five words make
    // 20 bytes.
    symbol.size = 4 * words.size();
    symbol.stack_frame_size = stack_frame_size;
    contents.add_symbol(symbol, {});
    // The region has to precede the runs, as its family decides which rules the words are read by.
    contents.add_region_mapping(symbol.size, family);
    symbol_pos_t pos = 0;
    for (const std::uint32_t w : words) {
        opcode_run_t run;
        run.plain = false;
        run.size = 4;
        run.line_no = static_cast<std::uint32_t>(pos);
        // Least significant byte first: 0x910003FD becomes FD 03 00 91.
        const std::array<std::byte, 4> bytes = {std::byte(w), std::byte(w >> 8), std::byte(w >> 16), std::byte(w >> 24)};
        contents.add_opcode_run(pos, run, bytes);
        pos += 4;
    }
    const function_record_map_parts_t parts = contents.finish();
    return parts.symbols.at(0).header_footer;
}

// Positions are byte offsets, and the summary lists frame set-up, epilogue, return and frameless
// in that order. In the first function the five words stand at 0, 4, 8, 12 and 16, giving 4, 12
// and 16. The A64 leaf gets a set-up at 0 that no word noted, the A32 leaf one at 8, which is its
// size.
TEST(function_header_footer, summaries_of_whole_functions)
{
    constexpr std::uint32_t a64_nop = 0xD503201F;
    constexpr std::uint32_t a64_ret = 0xD65F03C0;
    constexpr std::uint32_t a64_ldp_post = 0xA8C17BFD;
    // stp x29, x30, [sp, #-16]!; mov x29, sp; nop; ldp x29, x30, [sp], #16; ret
    EXPECT_EQ(summarise(instruction_family_t::a64, {0xA9BF7BFD, 0x910003FD, a64_nop, a64_ldp_post, a64_ret}, 16),
              (function_header_footer_t{4, 12, 16, false}));
    // Two epilogues: the first load pair and the last return.
    EXPECT_EQ(summarise(instruction_family_t::a64,
                        {0x910003FD, a64_ldp_post, a64_ret, a64_nop, a64_ldp_post, a64_ret}, 16),
              (function_header_footer_t{0, 4, 20, false}));
    // A leaf: its return is dropped.
    EXPECT_EQ(summarise(instruction_family_t::a64, {a64_nop, a64_ret}, 0), (function_header_footer_t{0, none, none, true}));
    // sub sp, sp, #32; str x30, [sp, #8]: a frame without frame pointer.
    EXPECT_EQ(summarise(instruction_family_t::a64, {0xD10083FF, 0xF90007FE, a64_nop}, 32),
              (function_header_footer_t{none, none, none, false}));
    // push {fp, lr}; add fp, sp, #4; nop; pop {fp, lr}; bx lr
    EXPECT_EQ(summarise(instruction_family_t::a32, {0xE92D4800, 0xE28DB004, 0xE320F000, 0xE8BD4800, 0xE12FFF1E}, 8),
              (function_header_footer_t{4, 0, 12, false}));
    // An A32 leaf: the frame is set up at the end.
    EXPECT_EQ(summarise(instruction_family_t::a32, {0xE320F000, 0xE12FFF1E}, 0),
              (function_header_footer_t{8, none, none, true}));
    // Under these two families the words are not interpreted: both calls give the default summary,
    // though the same words count under a64 or a32.
    EXPECT_EQ(summarise(instruction_family_t::none, {0x910003FD, a64_ret}, 16), (function_header_footer_t{}));
    EXPECT_EQ(summarise(instruction_family_t::t32, {0xE92D4800, 0xE12FFF1E}, 16), (function_header_footer_t{}));
}

// Both functions hold the same code, with run positions starting again at 0. The mov at 0 and the
// ret at 4 give set-up 0 and return 4, with no epilogue as nothing is loaded.
TEST(function_header_footer, every_function_of_a_file_gets_its_own_summary)
{
    function_record_map_contents_t contents({});
    const std::array<std::byte, 4> ret = {std::byte{0xC0}, std::byte{0x03}, std::byte{0x5F}, std::byte{0xD6}};
    const std::array<std::byte, 4> mov_fp = {std::byte{0xFD}, std::byte{0x03}, std::byte{0x00}, std::byte{0x91}};
    opcode_run_t run;
    run.plain = false;
    run.size = 4;
    for (std::uint64_t address : {0, 8}) {
        image_symbol_t symbol;
        symbol.address = address;
        symbol.size = 8;
        symbol.stack_frame_size = 16;
        contents.add_symbol(symbol, {});
        contents.add_region_mapping(8, instruction_family_t::a64);
        contents.add_opcode_run(0, run, mov_fp);
        contents.add_opcode_run(4, run, ret);
    }
    const function_record_map_parts_t parts = contents.finish();
    ASSERT_EQ(parts.symbols.size(), 2u);
    for (const mapped_symbol_t& symbol : parts.symbols) {
        EXPECT_EQ(symbol.header_footer, (function_header_footer_t{0, none, 4, false}));
    }
}

TEST(function_header_footer, malformed_runs_are_refused)
{
    opcode_run_t run;
    run.plain = false;
    run.size = 2;
    const std::array<std::byte, 2> two = {};
    {
        function_record_map_contents_t contents({});
        contents.add_symbol(image_symbol_t{}, {});
        // No region was added, so there is nothing the run could belong to.
        EXPECT_THROW(contents.add_opcode_run(0, run, two), assertion_failure_t);
    }
    function_record_map_contents_t contents({});
    image_symbol_t symbol;
    symbol.size = 8;
    contents.add_symbol(symbol, {});
    contents.add_region_mapping(4, instruction_family_t::t32);
    // T32 has 2-byte instructions, so the run that the A64 region refuses below is accepted here.
    EXPECT_NO_THROW(contents.add_opcode_run(0, run, two));
    contents.add_region_mapping(4, instruction_family_t::a64);
    try {
        contents.add_opcode_run(0, run, two);
        ADD_FAILURE() << "a 2-byte A64 run was taken";
    } catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "opcode_bytes.size() == 4");
    }
    // The flag reads true after the refusal, so the throw does not take it back.
    EXPECT_TRUE(contents.recogniser_state().a64_seen);
}

}
}
