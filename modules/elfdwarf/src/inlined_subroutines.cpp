/*
 * Finds the calls inlined into a function and answers which of them covers a given offset.
 * Collection goes from the code address to the unit, the enclosing subprogram and its inlined
 * calls, then turns their address ranges into offsets from the function start. The resulting
 * cursor sorts the ranges and is searched at ascending offsets. Uids come from a callback, so the
 * same walk serves both a shared name table and numbering local to a caller.
 */
#include "inlined_subroutines.hpp"

#include "elf_symbol.hpp"

#include "elfdwarf/exception.hpp"

#include "core/assertion_failure.hpp"

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DWARF/DWARFCompileUnit.h>
#include <llvm/DebugInfo/DWARF/DWARFDie.h>

#include <algorithm>

namespace corvane::elfdwarf::detail {

using analysis::images::inlined_subroutine_uid_t;

inline_cursor_t::inline_cursor_t(std::vector<inlined_range_t> ranges) : ranges_(std::move(ranges))
{
    // The stable sort keeps equal ranges in the order they were collected, and find prefers the
    // last of them.
    std::stable_sort(ranges_.begin(), ranges_.end(), [](const inlined_range_t& a, const inlined_range_t& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
}

// The last range in sorted order that contains offset wins, which is the inner one when ranges
// nest. With [0, 40) and [8, 16), offset 10 gives the second and offset 20 the first. An empty
// range never matches, as its end is not above its start.
std::optional<inlined_range_t> inline_cursor_t::find(std::uint64_t offset)
{
    if (ranges_.empty()) {
        return std::nullopt;
    }
    const std::size_t n = position_;
    CORVANE_CHECK(n <= ranges_.size());
    const inlined_range_t* answer = nullptr;
    std::optional<std::size_t> last_passed;
    for (std::size_t i = position_; i < ranges_.size() && ranges_[i].start <= offset; ++i) {
        if (offset < ranges_[i].end) {
            answer = &ranges_[i];
        }
        else if (answer == nullptr) {
            // Only ranges ahead of the first match count as passed. In the example, [8, 16) has
            // ended at offset 20, but skipping to it would lose [0, 40), which is still open.
            last_passed = i;
        }
    }
    if (answer == nullptr) {
        return std::nullopt;
    }
    // Everything before this position has ended at or before offset, so later searches may start
    // here. That holds only while offsets ascend.
    if (last_passed) {
        position_ = *last_passed;
    }
    return *answer;
}

inlined_subroutine_uid_t intern_inline_name(inline_name_table_t& names, const std::string& name)
{
    // The size is read before the insertion, so the first name gets uid 1; a known name keeps its
    // uid and next is dropped.
    const auto next = static_cast<inlined_subroutine_uid_t>(names.size() + 1);
    return names.try_emplace(name, next).first->second;
}

namespace {

// Errors recorded by the context are thrown before the result is looked at, so they take
// precedence over the error returned here.
llvm::DWARFAddressRangesVector ranges_of(const llvm::DWARFDie& die, const debug_context_t& context, const std::string& log_name)
{
    auto ranges = die.getAddressRanges();
    context.throw_if_failed();
    if (!ranges) {
        throw exception_t(llvm::toString(ranges.takeError()), log_name);
    }
    return std::move(*ranges);
}

}

inline_cursor_t collect_inlined_subroutines(inline_context_t& inlines,
                                            const std::string& log_name,
                                            std::uint64_t address,
                                            std::uint8_t symbol_type)
{
    if (!inlines.enabled || inlines.context == nullptr) {
        return inline_cursor_t();
    }
    return collect_inlined_subroutines_named(*inlines.context, log_name, address, symbol_type,
                                             [&inlines](std::string_view name) {
                                                 return intern_inline_name(inlines.names, std::string(name));
                                             });
}

inline_cursor_t collect_inlined_subroutines_named(const debug_context_t& context,
                                                  const std::string& log_name,
                                                  std::uint64_t address,
                                                  std::uint8_t symbol_type,
                                                  const inline_uid_of_t& uid_of)
{
    if (symbol_type != function_symbol_type) {
        return inline_cursor_t();
    }
    llvm::DWARFCompileUnit* unit = context.unit_for_code_address(address);
    if (unit == nullptr) {
        return inline_cursor_t();
    }
    // LLVM answers with the innermost subroutine at the address, which at an inlined call
    // is the inlined subroutine: its enclosing subprogram is the function.
    llvm::DWARFDie function = unit->getSubroutineForAddress(address);
    context.throw_if_failed();
    // Climbs through inlined calls and blocks; running out of parents leaves an invalid DIE, which
    // gives an empty cursor below.
    while (function && function.getTag() != llvm::dwarf::DW_TAG_subprogram) {
        function = function.getParent();
    }
    if (!function || !function.hasChildren()) {
        return inline_cursor_t();
    }
    // The outermost inlined calls of the function: its children, and the children of the lexical
    // blocks (loop bodies, scopes) nested in it. Calls inlined into an inlined call are not
    // entered; the walk keeps its own stack, since hostile DWARF may nest blocks deeply.
    std::vector<llvm::DWARFDie> inlined_calls;
    std::vector<llvm::DWARFDie> scopes {function};
    while (!scopes.empty()) {
        const llvm::DWARFDie scope = scopes.back();
        scopes.pop_back();
        std::vector<llvm::DWARFDie> blocks;
        for (const llvm::DWARFDie& child : scope.children()) {
            if (child.getTag() == llvm::dwarf::DW_TAG_inlined_subroutine) {
                inlined_calls.push_back(child);
            }
            else if (child.getTag() == llvm::dwarf::DW_TAG_lexical_block && child.hasChildren()) {
                blocks.push_back(child);
            }
        }
        context.throw_if_failed();
        // Pushed in reverse so that the first block is popped first, with its nested blocks
        // handled before its next sibling. This order decides the order in which names get their
        // uids.
        scopes.insert(scopes.end(), blocks.rbegin(), blocks.rend());
    }
    std::vector<inlined_range_t> collected;
    for (const llvm::DWARFDie& child : inlined_calls) {
        llvm::DWARFAddressRangesVector ranges = ranges_of(child, context, log_name);
        // A call without ranges of its own borrows those of its specification, then those of its
        // abstract origin; the first that is not empty is used.
        for (const auto attribute : {llvm::dwarf::DW_AT_specification, llvm::dwarf::DW_AT_abstract_origin}) {
            if (!ranges.empty()) {
                break;
            }
            const llvm::DWARFDie referenced = child.getAttributeValueAsReferencedDie(attribute);
            context.throw_if_failed();
            if (referenced) {
                ranges = ranges_of(referenced, context, log_name);
            }
        }
        // Skipped before the name is looked up, so a call without ranges uses up no uid.
        if (ranges.empty()) {
            continue;
        }
        std::string_view name;
        // The linkage name is preferred, and an empty one counts as missing.
        if (const char* linkage = child.getLinkageName(); linkage != nullptr && *linkage != '\0') {
            name = linkage;
        }
        else if (const char* short_name = child.getShortName(); short_name != nullptr && *short_name != '\0') {
            name = short_name;
        }
        context.throw_if_failed();
        const inlined_subroutine_uid_t uid = !name.empty() && child.getDwarfUnit() != nullptr
            ? uid_of(name)
            : inlined_subroutine_uid_t::unknown_name;
        for (const llvm::DWARFAddressRange& range : ranges) {
            // Inverted ranges are dropped and empty ones kept. In a function at 0x1000, the range
            // 0x1010 to 0x1020 is stored as [0x10, 0x20); all ranges of one call share its uid.
            if (range.HighPC >= range.LowPC) {
                collected.push_back(inlined_range_t {range.LowPC - address, range.HighPC - address, uid});
            }
        }
    }
    return inline_cursor_t(std::move(collected));
}

}
