#pragma once

#include "image_metadata/frame_location.hpp"
#include "image_metadata/inlined_subroutine_uid.hpp"
#include "image_metadata/instruction_family.hpp"
#include "image_metadata/opcode_run.hpp"

#include <cstdint>
#include <vector>

namespace corvane::analysis::images {

/// Where the CFA, frame pointer and return address lie over pos .. pos + size of a region.
struct frame_run_t {
    frame_location_t cfa;
    frame_location_t frame_pointer;
    frame_location_t link_register;
    symbol_pos_t pos = 0;
    symbol_pos_t size = 0;
};

/// The source line of pos .. pos + size of a region.
struct source_line_run_t {
    std::uint64_t source_file_uid = 0;
    std::uint32_t line_no = 0;
    symbol_pos_t pos = 0;
    symbol_pos_t size = 0;
};

/// The inlined subroutine of pos .. pos + size of a region.
struct inline_run_t {
    inlined_subroutine_uid_t inlined_subroutine_uid = inlined_subroutine_uid_t::unknown_name;
    symbol_pos_t pos = 0;
    symbol_pos_t size = 0;
};

/// Bytes of one function in one instruction family, with what is known of each position. Run
/// positions are relative to the region's start; each run vector is sorted, free of overlaps
/// and of adjacent equal runs; spans of plain runs are holes.
struct image_region_t {
    symbol_pos_t start = 0; ///< inside its symbol
    symbol_pos_t size = 0;
    instruction_family_t family = instruction_family_t::none;
    std::vector<frame_run_t> frame_runs;
    std::vector<source_line_run_t> source_line_runs;
    std::vector<inline_run_t> inline_runs;

    /// The run holding position pos of the region, or null.
    const frame_run_t* find_frame_run(symbol_pos_t pos) const noexcept;
    const source_line_run_t* find_source_line_run(symbol_pos_t pos) const noexcept;
    const inline_run_t* find_inline_run(symbol_pos_t pos) const noexcept;

    /// Records one detailed run at pos, extending the last run of each kind where it ends at pos
    /// with equal values. Throws assertion_failure_t "last_end <= pos" for an overlap.
    void record_run(symbol_pos_t pos, const opcode_run_t& run);
};

}
