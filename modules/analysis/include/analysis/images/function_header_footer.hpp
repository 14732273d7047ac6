#pragma once

#include "image_metadata/opcode_run.hpp"

#include <cstdint>
#include <optional>

namespace corvane::analysis::images {

/// Where a function sets up and tears down its frame, for unwinding near its edges.
struct function_header_footer_t {
    std::optional<symbol_pos_t> frame_setup_pos; ///< the instruction that sets up the frame pointer
    std::optional<symbol_pos_t> epilogue_pos;    ///< the instruction that starts restoring the frame
    std::optional<symbol_pos_t> return_pos;      ///< the return
    bool frameless = false;                      ///< no link-register save was seen

    friend bool operator==(const function_header_footer_t&, const function_header_footer_t&) = default;
};

/// What has been noted of the current function's instructions so far.
struct header_footer_state_t {
    std::optional<symbol_pos_t> frame_setup_pos;
    std::optional<symbol_pos_t> epilogue_pos;
    std::optional<symbol_pos_t> return_pos;
    bool frameless = true;
    bool a32_seen = false;
    bool a64_seen = false;

    void reset() noexcept { *this = header_footer_state_t{}; }
};

/// Notes one A64 instruction word w at position q of the function.
void note_a64_instruction(header_footer_state_t& state, symbol_pos_t q, std::uint32_t w) noexcept;

/// Notes one A32 instruction word w at position q of the function.
void note_a32_instruction(header_footer_state_t& state, symbol_pos_t q, std::uint32_t w) noexcept;

/// The single load/store rule of A32 (immediate or register offset).
void note_a32_frame_access(header_footer_state_t& state, symbol_pos_t q, std::uint32_t w) noexcept;

/// The summary of a function of the given stack frame size and size from the state its
/// instructions left.
function_header_footer_t complete_header_footer(const header_footer_state_t& state,
                                                std::uint64_t stack_frame_size,
                                                std::uint64_t size) noexcept;

}
