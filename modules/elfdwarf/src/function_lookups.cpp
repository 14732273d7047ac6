/*
 * Reads the DWARF answers for many functions on several threads, then replays them in function
 * order. look_up cuts the functions into stretches by code size and unit, and each stretch is
 * filled through a debug context of its own, with names numbered locally. The result is kept only
 * if every stretch came out usable. prepare then walks the stretches with a cursor and turns local
 * numbers into table uids. It relies on a look_up that returned true and on ascending indexes,
 * because it empties a stretch once it moves past it.
 */
#include "function_lookups.hpp"

#include "read_only_file_pages.hpp"
#include "share_out.hpp"
#include "source_table.hpp"

#include <llvm/DebugInfo/DWARF/DWARFCompileUnit.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugAranges.h>

#include <algorithm>
#include <unordered_map>

namespace corvane::elfdwarf::detail {

using analysis::images::inlined_subroutine_uid_t;

namespace {

/// Code bytes of a stretch: enough stretches for every thread to take several, none so large
/// that the units it reads grow with the image.
constexpr std::uint64_t min_stretch_bytes = std::uint64_t {64} << 10;
// The upper bound wins for large images: 64 MiB of code on 8 threads gives 64 MiB / 32 = 2 MiB,
// which is cut to 128 KiB. With 1 MiB of code the quotient is 32 KiB, which is raised to 64 KiB.
constexpr std::uint64_t max_stretch_bytes = std::uint64_t {128} << 10;
constexpr std::size_t stretches_per_thread = 4;
/// A unit with more code than this is shared by several stretches, each reading it.
constexpr std::uint64_t split_unit_bytes = std::uint64_t {16} << 20;

// A warning counts as much as an error, because the caller must then fall back to the contexts
// that report it.
bool recorded_nothing(const debug_context_t& context)
{
    return !context.errors->first_error && !context.errors->warned;
}

}

// Writes to its own stretch only, so stretches can be read side by side without a lock. The usable
// flag is set last: an early return or an exception leaves it false, which makes look_up discard
// all stretches.
void function_lookups_t::read_stretch(stretch_t& stretch,
                                      const file_t& debug_file,
                                      const std::string& log_name,
                                      std::span<const paired_function_t> functions,
                                      const std::function<bool()>& is_cancelled,
                                      const read_only_file_pages_t& pages,
                                      const llvm::DWARFDebugAranges& aranges)
{
    // The units it read are read by no other stretch (but where a unit is shared out): their
    // bytes need not stay in memory.
    std::vector<llvm::DWARFUnit*> units;
    // Neighbouring functions usually push the same unit, so duplicates are removed before the
    // bytes of each unit, from its offset up to the next unit's, are released. The end is held to
    // the section size to keep the span inside the data.
    const auto let_go = [&units, &pages] {
        std::sort(units.begin(), units.end());
        units.erase(std::unique(units.begin(), units.end()), units.end());
        for (const llvm::DWARFUnit* unit : units) {
            const llvm::StringRef info = unit->getInfoSection().Data;
            const std::uint64_t end = std::min<std::uint64_t>(unit->getNextUnitOffset(), info.size());
            if (unit->getOffset() < end) {
                pages.release(std::as_bytes(std::span(info.data() + unit->getOffset(), end - unit->getOffset())));
            }
        }
    };
    try {
        const std::unique_ptr<debug_context_t> context = create_quiet_context(debug_file, log_name);
        if (!context) {
            return;
        }
        // The table belongs to the context that look_up holds until all stretches are read.
        context->shared_aranges = &aranges;
        // Keys are views because inline names lie in the debug sections; source file names arrive
        // as strings of their own, so that map owns its keys.
        std::unordered_map<std::string_view, inlined_subroutine_uid_t> inline_numbers;
        std::unordered_map<std::string, std::uint64_t> source_numbers;
        const inline_uid_of_t uid_of = [&](std::string_view name) {
            // The number is taken before the name is appended, so the first name gets 1 and 0
            // stays free for an unknown name.
            const auto [entry, inserted] =
                inline_numbers.try_emplace(name, static_cast<inlined_subroutine_uid_t>(stretch.inline_names.size() + 1));
            if (inserted) {
                stretch.inline_names.push_back(name);
            }
            return entry->second;
        };
        stretch.functions.reserve(stretch.end - stretch.begin);
        for (std::size_t i = stretch.begin; i < stretch.end; ++i) {
            // A cancelled stretch also stays unusable, so a partial list of functions never
            // reaches prepare.
            if (is_cancelled()) {
                stretch.cancelled = true;
                return;
            }
            const elf_symbol_t& symbol = functions[i].symbol;
            looked_up_t looked_up;
            looked_up.ranges =
                collect_inlined_subroutines_named(*context, log_name, symbol.address, symbol.type, uid_of).take_ranges();
            // Checked after each question, so that nothing more is read once this stretch can no
            // longer be used.
            if (!recorded_nothing(*context)) {
                return;
            }
            if (std::optional<dwarf_entry_line_t> asked =
                    ask_dwarf_entry_line(*context, symbol.section.index(), symbol.address)) {
                // The map copies the name as its key, which leaves the string intact to be moved
                // into source_names when it is new.
                const auto [entry, inserted] = source_numbers.try_emplace(asked->file, stretch.source_names.size() + 1);
                if (inserted) {
                    stretch.source_names.push_back(std::move(asked->file));
                }
                looked_up.source = entry->second;
                looked_up.line = asked->line;
            }
            if (!recorded_nothing(*context)) {
                return;
            }
            if (llvm::DWARFCompileUnit* unit = context->unit_holding(symbol.address)) {
                units.push_back(unit);
            }
            // These marks let prepare intern names at the function that first met them. If
            // function 0 meets a and b, and function 1 meets b and c, the marks are 2 and 3, so
            // function 1 adds only c.
            looked_up.inline_names_end = stretch.inline_names.size();
            looked_up.source_names_end = stretch.source_names.size();
            stretch.functions.push_back(std::move(looked_up));
        }
        stretch.usable = true;
        // Must run while the context is alive, since the collected unit pointers belong to it.
        let_go();
    }
    catch (...) {
        // The image's own contexts meet it again and report it.
    }
}

// Returns true only with a complete set of answers; otherwise stretches_ holds nothing that may be
// used. A nonzero chosen_stretch_bytes replaces the computed size and is not clamped.
bool function_lookups_t::look_up(const file_t& debug_file,
                                 const std::string& log_name,
                                 std::span<const paired_function_t> functions,
                                 spare_workers_t& spare,
                                 const std::function<bool()>& is_cancelled,
                                 std::uint64_t chosen_stretch_bytes)
{
    // An empty list is refused here, which guarantees at least one stretch below. Sections must be
    // readable in place because the inline names kept in a stretch are views that outlive its
    // context.
    if (functions.empty() || !debug_sections_read_in_place(debug_file)) {
        return false;
    }
    std::uint64_t total = 0;
    for (const paired_function_t& function : functions) {
        total += function.size;
    }
    const std::uint64_t threads = std::max<std::size_t>(spare.executor().concurrency(), 1);
    const std::uint64_t stretch_bytes =
        chosen_stretch_bytes != 0
            ? chosen_stretch_bytes
            : std::clamp<std::uint64_t>(total / (threads * stretches_per_thread), min_stretch_bytes, max_stretch_bytes);
    // Stretches end where a function of another unit begins, so that a unit is read once.
    const std::unique_ptr<debug_context_t> units = create_quiet_context(debug_file, log_name);
    if (!units) {
        return false;
    }
    // LLVM builds this table on the first request, so it is built here on one thread before the
    // workers share it.
    const llvm::DWARFDebugAranges* ranges = units->dwarf->getDebugAranges();
    if (ranges == nullptr || !recorded_nothing(*units)) {
        return false;
    }
    const std::uint64_t split_bytes = chosen_stretch_bytes != 0 ? 4 * chosen_stretch_bytes : split_unit_bytes;
    stretches_.clear();
    std::uint64_t bytes = 0;
    std::uint64_t unit = 0;
    for (std::size_t i = 0; i < functions.size(); ++i) {
        const std::uint64_t unit_of = ranges->findAddress(functions[i].symbol.address);
        // A stretch that is full waits for a change of unit before it ends, so a 200 KiB unit is
        // not cut at 128 KiB. Only at split_bytes is it cut inside a unit, which other stretches
        // then read again.
        if (stretches_.empty() || (bytes >= stretch_bytes && unit_of != unit) || bytes >= split_bytes) {
            if (!stretches_.empty()) {
                stretches_.back().end = i;
            }
            stretches_.emplace_back().begin = i;
            bytes = 0;
        }
        unit = unit_of;
        bytes += functions[i].size;
    }
    stretches_.back().end = functions.size();
    const read_only_file_pages_t pages(debug_file.data);
    // Each call touches only its own element, and the vector does not grow while the workers run.
    share_out(&spare, stretches_.size(), [&](std::size_t s) {
        read_stretch(stretches_[s], debug_file, log_name, functions, is_cancelled, pages, *ranges);
    });
    bool usable = true;
    for (const stretch_t& stretch : stretches_) {
        // Cancellation is remembered even though the stretches are dropped, so the caller can tell
        // it from an ordinary refusal.
        cancelled_ = cancelled_ || stretch.cancelled;
        usable = usable && stretch.usable;
    }
    if (!usable) {
        stretches_.clear();
    }
    return usable;
}

// Consumes the answers of one function: its ranges and aliases are moved out, so an index cannot
// be prepared twice.
prepared_function_t function_lookups_t::prepare(function_preparation_t& preparation,
                                                std::size_t index,
                                                paired_function_t& function)
{
    // Local numbers start again at 1 in the next stretch, so the uid maps and their counters are
    // reset with it. Replacing the old stretch frees its answers early.
    while (index >= stretches_[current_].end) {
        stretches_[current_] = stretch_t {};
        ++current_;
        inline_names_done_ = 0;
        source_names_done_ = 0;
        inline_uids_.clear();
        source_uids_.clear();
    }
    stretch_t& stretch = stretches_[current_];
    const elf_symbol_t& symbol = function.symbol;
    const std::uint64_t address = symbol.address;
    // In the order prepare_function takes them: the file offset, the inlined calls, the entry line.
    const std::uint64_t file_offset = function_file_offset(preparation, symbol, function.size);
    looked_up_t& looked_up = stretch.functions[index - stretch.begin];
    // Only names first met by this function are interned here, which gives new names the same uids
    // as preparing the functions one by one.
    for (; inline_names_done_ < looked_up.inline_names_end; ++inline_names_done_) {
        inline_uids_.push_back(
            intern_inline_name(preparation.inlines.names, std::string(stretch.inline_names[inline_names_done_])));
    }
    for (inlined_range_t& range : looked_up.ranges) {
        if (range.inlined_subroutine_uid != inlined_subroutine_uid_t::unknown_name) {
            // Local numbers are index + 1: number 2 reads inline_uids_[1].
            range.inlined_subroutine_uid = inline_uids_[static_cast<std::size_t>(range.inlined_subroutine_uid) - 1];
        }
    }
    // Sorted already: the stable sort keeps them as they are.
    inline_cursor_t inlines(std::move(looked_up.ranges));
    for (; source_names_done_ < looked_up.source_names_end; ++source_names_done_) {
        source_uids_.push_back(intern_source_file(preparation.lines.sources, stretch.source_names[source_names_done_]));
    }
    entry_line_t entry_line;
    // Source 0 means DWARF gave no line, and entry_line then goes to complete_entry_line with
    // found still false.
    if (looked_up.source != 0) {
        entry_line.source_file_uid = source_uids_[looked_up.source - 1];
        entry_line.line_no = looked_up.line;
        entry_line.found = entry_line.source_file_uid != 0;
    }
    complete_entry_line(preparation.lines, address, function.size, entry_line);
    // The FDE is passed on only when it starts exactly at the function's address.
    return prepared_function_t {symbol,
                                function.size,
                                std::move(function.aliases),
                                function.fde != nullptr && function.fde->address == address ? function.fde : nullptr,
                                file_offset,
                                entry_line,
                                std::move(inlines)};
}

}
