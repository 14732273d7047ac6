/*
 * Keeps, for one region of code, three run-length lists that map positions to frame state, source
 * line and inlined subroutine. record_run feeds each opcode run to all three, and each list merges
 * neighbours on its own terms, so their boundaries need not coincide. Runs must be recorded in
 * ascending position without overlap, since the lookups search by bisection.
 */
#include "analysis/images/image_region.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>

namespace corvane::analysis::images {

namespace {

bool same_values(const frame_run_t& a, const frame_run_t& b) noexcept
{
    return a.cfa == b.cfa && a.frame_pointer == b.frame_pointer && a.link_register == b.link_register;
}

bool same_values(const source_line_run_t& a, const source_line_run_t& b) noexcept
{
    return a.source_file_uid == b.source_file_uid && a.line_no == b.line_no;
}

bool same_values(const inline_run_t& a, const inline_run_t& b) noexcept
{
    return a.inlined_subroutine_uid == b.inlined_subroutine_uid;
}

// Extends the last run when the new one starts exactly at its end with equal values: size 4 at
// position 0, then size 4 at position 4, become size 8 at 0. A gap starts a new run even if the
// values are equal; an overlap fails the check.
template <typename run_t>
void append_run(std::vector<run_t>& runs, const run_t& run)
{
    if (!runs.empty()) {
        run_t& last = runs.back();
        const symbol_pos_t last_end = last.pos + last.size;
        const symbol_pos_t pos = run.pos;
        if (last_end == pos && same_values(last, run)) {
            last.size += run.size;
            return;
        }
        CORVANE_CHECK(last_end <= pos);
    }
    runs.push_back(run);
}

template <typename run_t>
const run_t* find_run(const std::vector<run_t>& runs, symbol_pos_t pos) noexcept
{
    // Finds the first run that ends after pos; the start is tested separately because runs may
    // have gaps. With runs [0,4) and [8,12), position 4 lands on the second run, whose start 8
    // lies beyond it, so the result is null.
    const auto it = std::upper_bound(runs.begin(), runs.end(), pos,
                                     [](symbol_pos_t p, const run_t& run) { return p < run.pos + run.size; });
    return it != runs.end() && it->pos <= pos ? &*it : nullptr;
}

}

const frame_run_t* image_region_t::find_frame_run(symbol_pos_t pos) const noexcept
{
    // The result points into the vector, so a later record_run may invalidate it.
    return find_run(frame_runs, pos);
}

const source_line_run_t* image_region_t::find_source_line_run(symbol_pos_t pos) const noexcept
{
    return find_run(source_line_runs, pos);
}

const inline_run_t* image_region_t::find_inline_run(symbol_pos_t pos) const noexcept
{
    return find_run(inline_runs, pos);
}

void image_region_t::record_run(symbol_pos_t pos, const opcode_run_t& run)
{
    append_run(frame_runs, frame_run_t{run.cfa, run.frame_pointer, run.link_register, pos, run.size});
    append_run(source_line_runs, source_line_run_t{run.source_file_uid, run.line_no, pos, run.size});
    append_run(inline_runs, inline_run_t{run.inlined_subroutine_uid, pos, run.size});
}

}
