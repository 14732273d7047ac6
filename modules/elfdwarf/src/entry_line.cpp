/*
 * Finds the source file and line that stand for a whole function. lookup_entry_line asks the DWARF
 * unit covering the entry first, then lets complete_entry_line attach the line cursor and fill a
 * missing answer from the compacted rows.
 */
#include "entry_line.hpp"

#include "source_table.hpp"

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DWARF/DWARFCompileUnit.h>
#include <llvm/DebugInfo/DWARF/DWARFDie.h>

namespace corvane::elfdwarf::detail {

bool names_split_dwarf_file(llvm::DWARFUnit& unit)
{
    if (unit.getUnitType() == llvm::dwarf::DW_UT_skeleton || unit.getUnitType() == llvm::dwarf::DW_UT_split_compile) {
        return true;
    }
    // Passing true parses just the unit's own DIE, not its whole tree.
    const llvm::DWARFDie die = unit.getUnitDIE(true);
    return die && die.find({llvm::dwarf::DW_AT_dwo_name, llvm::dwarf::DW_AT_GNU_dwo_name}).has_value();
}

std::optional<dwarf_entry_line_t> ask_dwarf_entry_line(const debug_context_t& context,
                                                      std::uint64_t section_index,
                                                      std::uint64_t address)
{
    llvm::DWARFContext& dwarf = *context.dwarf;
    llvm::DWARFCompileUnit* unit = context.unit_for_code_address(address);
    if (unit == nullptr) {
        return std::nullopt;
    }
    // Must come before the inlined chain is requested, as that is where LLVM would open the split
    // file.
    const bool split = names_split_dwarf_file(*unit);
    context.throw_if_failed();
    if (split) {
        return std::nullopt;
    }
    // What the context's own line lookup answers, asked of the unit found: the declared line of
    // the outermost subroutine at the address, else the line table's.
    constexpr auto kind = llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath;
    std::uint32_t start_line = 0;
    llvm::SmallVector<llvm::DWARFDie, 4> chain;
    unit->getInlinedChainForAddress(address, chain);
    if (!chain.empty()) {
        // Read for what it reports on a damaged unit, as the context's lookup reads it.
        static_cast<void>(chain.front().getDeclFile(kind));
        start_line = static_cast<std::uint32_t>(chain.front().getDeclLine());
    }
    llvm::DILineInfo info;
    if (const llvm::DWARFDebugLine::LineTable* table = dwarf.getLineTableForUnit(unit)) {
        table->getFileLineInfoForAddress({address, section_index}, unit->getCompilationDir(), kind, info);
    }
    context.throw_if_failed();
    // A declared line of 40 wins over a table row of 42, but the file name comes from the line
    // table in both cases.
    const std::uint32_t line = start_line != 0 ? start_line : info.Line;
    if (line == 0 || info.FileName.empty()) {
        return std::nullopt;
    }
    std::string name = uniform_separators(info.FileName);
    // DILineInfo starts out with this file name, so it is what remains when no table or row gave
    // an answer.
    if (name == "<invalid>") {
        return std::nullopt;
    }
    return dwarf_entry_line_t {std::move(name), line};
}

void complete_entry_line(line_lookup_context_t& lines, std::uint64_t address, std::uint64_t size, entry_line_t& result)
{
    // The cursor is set even when a line was already found, since the lookups within the function
    // need it too.
    if (lines.use_line_rows) {
        result.cursor = &lines.cursor;
        if (!result.found) {
            const std::optional<line_range_t> range = lines.cursor.find(address, 0);
            // For a size of 0x40, a range ending at 0x40 is taken and one ending at 0x44 is not.
            if (range && range->start == 0 && range->end <= size) {
                result.source_file_uid = range->source_file_uid;
                result.line_no = range->line_no;
                result.found = true;
            }
        }
    }
}

entry_line_t lookup_entry_line(line_lookup_context_t& lines,
                               std::uint64_t section_index,
                               std::uint64_t address,
                               std::uint64_t size)
{
    entry_line_t result;
    if (lines.context != nullptr) {
        if (const std::optional<dwarf_entry_line_t> asked = ask_dwarf_entry_line(*lines.context, section_index, address)) {
            result.source_file_uid = intern_source_file(lines.sources, asked->file);
            result.line_no = asked->line;
            // A uid of 0 leaves found false, so complete_entry_line may still replace both the
            // file and the line.
            result.found = result.source_file_uid != 0;
        }
    }
    complete_entry_line(lines, address, size, result);
    return result;
}

}
