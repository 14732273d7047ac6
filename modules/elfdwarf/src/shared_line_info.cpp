/*
 * Reads the line rows of compile units in parallel and merges them into one compacted list ordered
 * by address. The entry function cuts the unit list into index ranges, and each range is read
 * through its own context, so an index must name the same unit in every context. While reading,
 * file names have numbers local to their stretch; once all stretches have succeeded, a single
 * thread turns these into table uids. The stretches are then sorted in parallel, and a heap feeds
 * the sorted runs to the compaction. Trouble in any stretch ends the attempt before the source
 * table is changed.
 */
#include "shared_line_info.hpp"

#include "compact_line_rows.hpp"
#include "debug_context.hpp"
#include "line_table_header_check.hpp"
#include "read_only_file_pages.hpp"
#include "share_out.hpp"
#include "source_table.hpp"

#include "elfdwarf/cancel_exception.hpp"

#include "core/assertion_failure.hpp"

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugLine.h>
#include <llvm/DebugInfo/DWARF/DWARFFormValue.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace corvane::elfdwarf::detail {

namespace {

/// A row as read: its file a number of the stretch (later the uid) with the end-of-sequence flag
/// in the top bit.
struct packed_row_t {
    std::uint64_t address = 0;
    std::uint32_t file_and_end = 0;
    std::uint32_t line = 0;
};

// File numbers must stay below this bit, or a large one would read as an end-of-sequence flag;
// both numberings are checked against it.
constexpr std::uint32_t end_bit = std::uint32_t {1} << 31;

/// Bytes of .debug_info per stretch: several stretches for every thread, none so large that the
/// tables it holds grow with the image.
constexpr std::uint64_t min_stretch_bytes = std::uint64_t {1} << 20;
constexpr std::uint64_t max_stretch_bytes = std::uint64_t {16} << 20;
constexpr std::size_t stretches_per_thread = 4;

struct stretch_t {
    std::size_t begin = 0;
    std::size_t end = 0;
    /// Files in first-met order; a row's file is an index + 1 into it, 0 for none.
    std::vector<std::string> files;
    std::vector<packed_row_t> rows;
    // Set only after the last unit, so every early return and every exception leaves it false.
    bool usable = false;
    bool cancelled = false;
};

// Asked again after the steps that parse, because LLVM can report a problem through a handler and
// still return a result.
bool recorded_nothing(const debug_context_t& context)
{
    return !context.errors->first_error && !context.errors->warned;
}

// Writes only to its own stretch, but is_cancelled and pages are shared by all threads and so are
// called concurrently. No exception may leave it, as share_out requires of its work.
void read_stretch(stretch_t& stretch,
                  const file_t& debug_file,
                  const std::string& log_name,
                  const std::function<bool()>& is_cancelled,
                  const read_only_file_pages_t& pages)
{
    try {
        const std::unique_ptr<debug_context_t> context = create_quiet_context(debug_file, log_name);
        if (!context) {
            return;
        }
        llvm::DWARFContext& dwarf = *context->dwarf;
        const auto units = dwarf.info_section_units();
        // The range was planned with another context; one that lists fewer units cannot serve
        // these indices.
        if (!recorded_nothing(*context) || units.end() - units.begin() < static_cast<std::ptrdiff_t>(stretch.end)) {
            return;
        }
        std::unordered_map<std::string, std::uint32_t> numbers;
        std::vector<std::uint32_t> file_map;
        std::string name;
        for (std::size_t u = stretch.begin; u < stretch.end; ++u) {
            llvm::DWARFUnit* unit = units.begin()[static_cast<std::ptrdiff_t>(u)].get();
            // DWARF 5 keeps type units in .debug_info beside the compile units, so they count in
            // the index but are passed over here.
            if (unit->isTypeUnit()) {
                continue;
            }
            if (is_cancelled()) {
                stretch.cancelled = true;
                return;
            }
            const std::optional<std::uint64_t> line_offset =
                llvm::dwarf::toSectionOffset(unit->getUnitDIE().find(llvm::dwarf::DW_AT_stmt_list));
            if (!recorded_nothing(*context)) {
                return;
            }
            // The header is checked at its place in the section, the unit's DW_AT_stmt_list plus
            // its line table base, before LLVM parses the table.
            if (line_offset) {
                check_line_table_header(unit->getLineSection().Data, *line_offset + unit->getLineTableOffset(),
                                        dwarf.isLittleEndian(), log_name);
            }
            const llvm::DWARFDebugLine::LineTable* table = dwarf.getLineTableForUnit(unit);
            if (!recorded_nothing(*context)) {
                return;
            }
            if (table == nullptr || table->Prologue.FileNames.empty()) {
                continue;
            }
            const std::size_t file_count = table->Prologue.FileNames.size();
            // Up to version 4 files are numbered from 1, so two files need slots 0 to 2; version 5
            // numbers from 0 and needs only slots 0 and 1.
            const std::size_t slots = table->Prologue.getVersion() <= 4 ? file_count + 1 : file_count;
            const char* comp_dir = unit->getCompilationDir();
            if (!recorded_nothing(*context)) {
                return;
            }
            // A slot whose name does not resolve stays 0, so its rows are kept but belong to no
            // file.
            file_map.assign(slots, 0);
            for (std::size_t j = 0; j < slots; ++j) {
                name.clear();
                if (table->getFileNameByIndex(j, comp_dir != nullptr ? comp_dir : "",
                                              llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath, name)) {
                    // As intern_source_file numbers them: the same path, the same number.
                    std::string uniform = uniform_separators(name);
                    if (uniform.empty() || uniform == "<invalid>") {
                        continue;
                    }
                    // The first path gets number 1 and lies at files[0]. A path met again, in this
                    // unit or a later one, keeps its number and adds nothing to files.
                    const auto [entry, inserted] =
                        numbers.try_emplace(uniform, static_cast<std::uint32_t>(stretch.files.size() + 1));
                    if (inserted) {
                        CORVANE_CHECK(stretch.files.size() + 1 < end_bit);
                        stretch.files.push_back(std::move(uniform));
                    }
                    file_map[j] = entry->second;
                }
            }
            if (!recorded_nothing(*context)) {
                return;
            }
            for (const llvm::DWARFDebugLine::Row& row : table->Rows) {
                // A row may name a file its header does not list: with two files in version 4,
                // index 3 is beyond the slots and the row is dropped.
                if (row.File >= file_map.size()) {
                    continue;
                }
                // For file number 5, an end-of-sequence row stores 0x80000005.
                stretch.rows.push_back(
                    packed_row_t {row.Address.Address, file_map[row.File] | (row.EndSequence != 0 ? end_bit : 0), row.Line});
            }
            // Read once: its table goes, so a stretch holds one unit's table at a time, and its
            // bytes need not stay in memory either.
            const llvm::StringRef section = unit->getLineSection().Data;
            const std::uint64_t start = line_offset.value_or(0) + unit->getLineTableOffset();
            // Clipped to the section, so the released range cannot run past its data.
            const std::uint64_t end = std::min<std::uint64_t>(
                start + table->Prologue.TotalLength + table->Prologue.sizeofTotalLength(), section.size());
            // The table pointer dangles from here on, so the lengths in its prologue had to be
            // read first.
            dwarf.clearLineTableForUnit(unit);
            if (line_offset && start < end) {
                pages.release(std::as_bytes(std::span(section.data() + start, end - start)));
            }
        }
        stretch.usable = true;
    }
    catch (...) {
        // The image's own context meets it again and reports it.
    }
}

// Looks at the address alone; equal rows then keep the order of their tables through the stable
// sort.
bool by_address(const packed_row_t& a, const packed_row_t& b)
{
    return a.address < b.address;
}

}

std::optional<std::vector<line_row_t>> extract_line_info_shared(const file_t& debug_file,
                                                                const std::string& log_name,
                                                                const std::function<bool()>& is_cancelled,
                                                                analysis::images::source_table_t& sources,
                                                                spare_workers_t& spare,
                                                                std::uint64_t chosen_stretch_bytes)
{
    const std::unique_ptr<debug_context_t> context = create_quiet_context(debug_file, log_name);
    if (!context) {
        return std::nullopt;
    }
    std::vector<stretch_t> stretches;
    {
        const auto units = context->dwarf->info_section_units();
        if (!recorded_nothing(*context)) {
            return std::nullopt;
        }
        std::uint64_t total = 0;
        for (const auto& unit : units) {
            total += unit->getLength();
        }
        // At least 1, since it becomes a divisor below.
        const std::uint64_t threads = std::max<std::size_t>(spare.executor().concurrency(), 1);
        // A given size is taken as it is, without the clamp. Otherwise 256 MiB on 8 threads gives
        // 256 / 32 = 8 MiB, while 10 MiB in total is raised to the minimum of 1 MiB.
        const std::uint64_t stretch_bytes =
            chosen_stretch_bytes != 0
                ? chosen_stretch_bytes
                : std::clamp<std::uint64_t>(total / (threads * stretches_per_thread), min_stretch_bytes,
                                            max_stretch_bytes);
        std::uint64_t bytes = 0;
        std::size_t index = 0;
        for (const auto& unit : units) {
            // A stretch closes only after reaching the target, so units are never split. With a
            // target of 4 and unit lengths 3, 3 and 2, the ranges are [0, 2) and [2, 3).
            if (stretches.empty() || bytes >= stretch_bytes) {
                if (!stretches.empty()) {
                    stretches.back().end = index;
                }
                stretches.emplace_back().begin = index;
                bytes = 0;
            }
            bytes += unit->getLength();
            ++index;
        }
        // No units is a complete answer, an empty list, and not the none that sends the caller to
        // the other context.
        if (stretches.empty()) {
            return std::vector<line_row_t>();
        }
        stretches.back().end = index;
    }
    const read_only_file_pages_t pages(debug_file.data);
    share_out(&spare, stretches.size(),
              [&](std::size_t s) { read_stretch(stretches[s], debug_file, log_name, is_cancelled, pages); });
    bool usable = true;
    bool cancelled = false;
    for (const stretch_t& stretch : stretches) {
        usable = usable && stretch.usable;
        cancelled = cancelled || stretch.cancelled;
    }
    // Tested before usable, because a cancelled stretch is not usable either and would pass for a
    // failed read.
    if (cancelled) {
        throw_cancelled();
    }
    if (!usable) {
        return std::nullopt;
    }
    // The files are numbered in the order the units name them, as one unit after another does.
    std::vector<std::vector<std::uint32_t>> uids(stretches.size());
    // Runs on one thread and in stretch order, because intern_source_file changes the table and
    // gives out uids by first call.
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        // Entry 0 keeps "no file" at uid 0 and lets a local number index the map directly: if the
        // first file has uid 7, the map starts {0, 7}.
        uids[s].push_back(0);
        for (const std::string& file : stretches[s].files) {
            const std::uint64_t uid = intern_source_file(sources, file);
            CORVANE_CHECK(uid < end_bit);
            uids[s].push_back(static_cast<std::uint32_t>(uid));
        }
        stretches[s].files = {};
    }
    // Each stretch sorted (stable) on its own, then merged pairwise, the earlier stretch first
    // among equal addresses: the order of one stable sort of all rows in unit order.
    std::vector<std::vector<packed_row_t>> runs(stretches.size());
    share_out(&spare, stretches.size(), [&](std::size_t s) {
        std::vector<packed_row_t>& rows = stretches[s].rows;
        const std::vector<std::uint32_t>& map = uids[s];
        for (packed_row_t& row : rows) {
            // The flag is masked off for the lookup and put back after it: with the map {0, 7},
            // 0x80000001 becomes 0x80000007.
            row.file_and_end = map[row.file_and_end & ~end_bit] | (row.file_and_end & end_bit);
        }
        std::stable_sort(rows.begin(), rows.end(), by_address);
        runs[s] = std::move(rows);
    });
    stretches.clear();
    // Merged as they are compacted, the earlier stretch first among equal addresses. Units lie
    // mostly in address order, so a run is taken for as long as it stays below the others.
    line_row_compaction_t compaction;
    std::vector<std::size_t> positions(runs.size(), 0);
    // Heads of the runs not yet done, as (address, run); the smallest last.
    std::vector<std::pair<std::uint64_t, std::size_t>> heads;
    // The standard heap functions keep the greatest element in front, so the reversed comparison
    // puts the smallest address there and, among equal addresses, the lowest run.
    const auto later = [](const std::pair<std::uint64_t, std::size_t>& a, const std::pair<std::uint64_t, std::size_t>& b) {
        return a > b;
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        if (!runs[r].empty()) {
            heads.emplace_back(runs[r].front().address, r);
        }
    }
    std::make_heap(heads.begin(), heads.end(), later);
    std::size_t polled = 0;
    while (!heads.empty()) {
        std::pop_heap(heads.begin(), heads.end(), later);
        const std::size_t r = heads.back().second;
        heads.pop_back();
        const std::vector<packed_row_t>& run = runs[r];
        std::size_t& position = positions[r];
        // Rows before the next run's head, or at it when this run comes first.
        const bool bounded = !heads.empty();
        // With the current run popped, the front is the smallest head of the others; the last
        // remaining run has no bound and is taken to its end.
        const std::pair<std::uint64_t, std::size_t> bound = bounded ? heads.front() : std::pair<std::uint64_t, std::size_t> {};
        // The first row needs no test, since it was the smallest head. If run 0 holds 10, 20, 20
        // and run 1 starts at 20, the bound is (20, 1), and all three rows of run 0 go first
        // because (20, 0) is below it.
        do {
            if (++polled % 4096 == 0 && is_cancelled()) {
                throw_cancelled();
            }
            const packed_row_t& row = run[position];
            compaction.add(line_row_t {row.address, row.address, row.file_and_end & ~end_bit, row.line,
                                       (row.file_and_end & end_bit) != 0});
            ++position;
        } while (position < run.size()
                 && (!bounded || std::pair<std::uint64_t, std::size_t>(run[position].address, r) < bound));
        // The run stopped at its bound, so it goes back into the heap under the address of its
        // next row.
        if (position < run.size()) {
            heads.emplace_back(run[position].address, r);
            std::push_heap(heads.begin(), heads.end(), later);
        }
        else {
            runs[r] = {};
        }
    }
    if (is_cancelled()) {
        throw_cancelled();
    }
    return compaction.finish();
}

}
