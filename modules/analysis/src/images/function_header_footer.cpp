/*
 * Finds where a function sets up its frame, restores it and returns, from raw A64 or A32
 * instruction words fed one at a time. The note functions recognise a few encodings by mask and
 * record positions in a shared header_footer_state_t, which complete_header_footer then turns into
 * the result. Instructions must arrive in ascending position, since some positions keep the first
 * match and others the last, and on A64 a later save of x30 can erase an earlier setup. The note
 * functions only ever clear frameless, so it has to start out true for a function to be reported
 * as frameless.
 */
#include "analysis/images/function_header_footer.hpp"

namespace corvane::analysis::images {

namespace {

// Both bounds are inclusive: bits(w, 9, 5) shifts by 5 and masks with 0x1F. The range must be
// narrower than 32 bits, because shifting 1u by 32 is undefined.
constexpr std::uint32_t bits(std::uint32_t w, unsigned high, unsigned low) noexcept
{
    return (w >> low) & ((1u << (high - low + 1)) - 1);
}

constexpr bool bit(std::uint32_t w, unsigned n) noexcept
{
    return ((w >> n) & 1u) != 0;
}

// A64 keeps the first restore it meets, whereas the A32 code overwrites epilogue_pos with each
// later one.
void set_epilogue_once(header_footer_state_t& state, symbol_pos_t q) noexcept
{
    if (!state.epilogue_pos) {
        state.epilogue_pos = q;
    }
}

/// On A32 the return takes the position of the epilogue that preceded it.
void note_a32_return(header_footer_state_t& state) noexcept
{
    if (state.epilogue_pos) {
        state.return_pos = state.epilogue_pos;
        state.epilogue_pos = 0;
    }
}

}

void note_a64_instruction(header_footer_state_t& state, symbol_pos_t q, std::uint32_t w) noexcept
{
    const std::uint32_t rn = bits(w, 9, 5);
    const std::uint32_t rd_rt = bits(w, 4, 0);
    const std::uint32_t rt2 = bits(w, 14, 10);
    // Register 31 means sp here, and bit 30 tells sub from add. The word 0x910003FD, mov x29, sp,
    // gives rn 31, rd 29 and a clear bit 30, so it marks the setup.
    if ((w & 0x1F000000u) == 0x11000000u) {
        // add x29, sp, #n (and mov x29, sp)
        if (rn == 31 && rd_rt == 29 && !bit(w, 30)) {
            state.frame_setup_pos = q;
            state.frameless = false;
        }
    } else if ((w & 0xFE000000u) == 0xD6000000u) {
        // Matches ret through any register, since rn is not tested. Each match overwrites
        // return_pos, so the last one stands.
        if (bits(w, 24, 21) == 0b0010 && bits(w, 20, 16) == 0b11111 && bits(w, 15, 10) == 0 && rd_rt == 0) {
            state.return_pos = q;
        }
    } else if ((w & 0x3B800000u) == 0x28800000u) {
        // ldp x29, x30, [..], #n
        if (!bit(w, 26) && bits(w, 31, 30) == 0b10 && bit(w, 22) && (rt2 == 29 || rd_rt == 29)) {
            set_epilogue_once(state, q);
        }
    } else if ((w & 0x3B800000u) == 0x29000000u) {
        // Saving x30 at an offset from sp drops any setup noted so far, so only a later add into
        // x29 can supply the position.
        if (!bit(w, 26) && bits(w, 31, 30) == 0b10 && rn == 31 && (rd_rt == 30 || rt2 == 30)) {
            if (bit(w, 22)) {
                set_epilogue_once(state, q);
            } else {
                state.frame_setup_pos.reset();
                state.frameless = false;
            }
        }
    } else if ((w & 0x3B000000u) == 0x39000000u) {
        if (!bit(w, 26) && bits(w, 31, 30) == 0b11 && rn == 31 && rd_rt == 30) {
            const std::uint32_t opc = bits(w, 23, 22);
            if (opc == 0b00) {
                state.frame_setup_pos.reset();
                state.frameless = false;
            } else if (opc == 0b01) {
                set_epilogue_once(state, q);
            }
        }
    }
}

void note_a32_frame_access(header_footer_state_t& state, symbol_pos_t q, std::uint32_t w) noexcept
{
    const std::uint32_t rn = bits(w, 19, 16);
    const std::uint32_t rt = bits(w, 15, 12);
    // Loads of r11 from sp count with or without write-back; stores count only with it, as in str
    // r11, [sp, #-4]!.
    if (bit(w, 20)) {
        if (rn == 13 && rt == 11) {
            state.epilogue_pos = q;
        }
    } else if (bit(w, 21) && rn == 13) {
        if (rt == 11) {
            state.frame_setup_pos = q;
        } else if (rt == 14) {
            state.frameless = false;
        }
    }
}

void note_a32_instruction(header_footer_state_t& state, symbol_pos_t q, std::uint32_t w) noexcept
{
    const std::uint32_t cond = bits(w, 31, 28);
    // Dropping the condition lets a conditional return such as bxeq lr match like the plain one.
    const std::uint32_t v = w & 0x0FFFFFFFu;
    const std::uint32_t rn = bits(w, 19, 16);
    const std::uint32_t rd = bits(w, 15, 12);
    const std::uint32_t rm = bits(w, 3, 0);
    if (cond == 0b1111 || v == 0x01A0E00Fu) {
        // unconditional space; mov lr, pc
        return;
    }
    if (v == 0x049DF004u || v == 0x012FFF1Eu || v == 0x01A0F00Eu) {
        // ldr pc, [sp], #4; bx lr; mov pc, lr
        note_a32_return(state);
        return;
    }
    // These must leave before the data-processing test below: mul also has bits 27 to 24 clear,
    // but its bits 15 to 12 are not the destination.
    if ((w & 0x0FFF0FFFu) == 0x0E070F95u || (w & 0x0E000090u) == 0x00000090u) {
        // CP15 barrier; multiplies and extra loads/stores
        return;
    }
    if ((w & 0x0D000000u) == 0) {
        if (rd == 11) {
            state.frame_setup_pos = q;
        }
    } else if ((w & 0x0F000000u) == 0x01000000u) {
        // With bits 23 and 20 both clear, the word belongs to the group that holds bx and bxj, not
        // to the operations that write rd.
        if ((w & 0x00900000u) != 0) {
            if (rd == 11) {
                state.frame_setup_pos = q;
            }
        } else if ((bits(w, 7, 4) == 0b0001 || bits(w, 7, 4) == 0b0010) && bits(w, 22, 21) == 0b01 && rm == 14) {
            note_a32_return(state);
        }
    } else if ((w & 0x0F000000u) == 0x03000000u) {
        if ((w & 0x00900000u) != 0 && rd == 11) {
            state.frame_setup_pos = q;
        }
    } else if ((w & 0x0E000000u) == 0x04000000u) {
        note_a32_frame_access(state, q, w);
    } else if ((w & 0x0E000000u) == 0x06000000u) {
        // Bit 4 set means a media instruction, not a load or store with a register offset.
        if (!bit(w, 4)) {
            note_a32_frame_access(state, q, w);
        }
    } else if ((w & 0x0E000000u) == 0x08000000u) {
        const bool lists_fp = bit(w, 11);
        const bool lists_lr = bit(w, 14);
        const bool lists_pc = bit(w, 15);
        if (!bit(w, 20)) {
            if (lists_lr) {
                state.frameless = false;
            }
        } else if (lists_pc && !bit(w, 24) && bit(w, 23) && !bit(w, 22) && bit(w, 21) && rn == 13) {
            // pop {..., pc}
            note_a32_return(state);
        } else if (lists_fp && !lists_pc) {
            // With pop {r11, lr} at 0x40 and bx lr at 0x44, this notes 0x40, and the return then
            // records 0x40, not 0x44, in return_pos.
            state.epilogue_pos = q;
        }
    }
}

function_header_footer_t complete_header_footer(const header_footer_state_t& state,
                                                std::uint64_t stack_frame_size,
                                                std::uint64_t size) noexcept
{
    const function_header_footer_t as_noted{state.frame_setup_pos, state.epilogue_pos, state.return_pos, state.frameless};
    if (state.a64_seen) {
        // An A64 function without a frame gets its setup at 0, and any epilogue or return noted
        // for it is dropped.
        if (!state.frame_setup_pos && (stack_frame_size == 0 || state.frameless)) {
            return {symbol_pos_t{0}, std::nullopt, std::nullopt, state.frameless};
        }
        return as_noted;
    }
    if (state.a32_seen) {
        // On A32 the setup of a frameless function is placed at its end instead: a size of 0x20
        // gives position 0x20.
        if (!state.frame_setup_pos && state.frameless) {
            return {symbol_pos_t{size}, std::nullopt, std::nullopt, true};
        }
        return as_noted;
    }
    return {};
}

}
