#pragma once

#include "image_metadata/frame_location.hpp"
#include "image_metadata/inlined_subroutine_uid.hpp"

#include <cstdint>

namespace corvane::analysis::images {

/// A byte position or size inside one function, from its first byte.
using symbol_pos_t = std::uint64_t;

/// What the writer is told about one span of a region: its position inside the region, and
/// either details (line, inline, frame) or none (has_details false: a plain run).
struct opcode_properties_t {
    symbol_pos_t pos = 0;
    symbol_pos_t size = 0;
    std::uint64_t source_file_uid = 0; ///< 0: no source
    std::uint32_t line_no = 0;
    inlined_subroutine_uid_t inlined_subroutine_uid = inlined_subroutine_uid_t::unknown_name;
    frame_location_t cfa;
    frame_location_t frame_pointer;
    frame_location_t link_register;
    bool has_details = false;
};

/// One opcode run as stored: a plain run carries only its size.
struct opcode_run_t {
    symbol_pos_t size = 0;
    std::uint64_t source_file_uid = 0;
    std::uint32_t line_no = 0;
    inlined_subroutine_uid_t inlined_subroutine_uid = inlined_subroutine_uid_t::unknown_name;
    frame_location_t cfa;
    frame_location_t frame_pointer;
    frame_location_t link_register;
    bool plain = true;

    friend bool operator==(const opcode_run_t&, const opcode_run_t&) = default;
};

}
