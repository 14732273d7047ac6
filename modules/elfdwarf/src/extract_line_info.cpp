/*
 * Flattens the line tables of a DWARF context into one list of rows. Unit by unit, type units
 * aside, the table's header is checked, LLVM parses the table, its file names are interned, and
 * its rows are copied with their file indices replaced by ids from the shared source table.
 * Failures recorded in the context are raised between these steps, so no row is built from a table
 * that failed to parse.
 */
#include "extract_line_info.hpp"

#include "line_table_header_check.hpp"
#include "source_table.hpp"

#include "elfdwarf/cancel_exception.hpp"

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugLine.h>
#include <llvm/DebugInfo/DWARF/DWARFFormValue.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>

namespace corvane::elfdwarf::detail {

namespace {

constexpr std::size_t row_capacity_step = 0x40000;

}

std::vector<line_row_t> extract_line_info(const debug_context_t* context,
                                          const std::function<bool()>& is_cancelled,
                                          analysis::images::source_table_t& sources,
                                          bool read_debug_info)
{
    std::vector<line_row_t> rows;
    if (context == nullptr || !read_debug_info) {
        return rows;
    }
    llvm::DWARFContext& dwarf = *context->dwarf;
    const auto units = dwarf.info_section_units();
    // LLVM parses DWARF lazily, so this check is repeated after the calls below that may trigger
    // more parsing.
    context->throw_if_failed();
    std::vector<std::uint64_t> file_map;
    for (const auto& unit : units) {
        if (unit->isTypeUnit()) {
            continue;
        }
        if (is_cancelled()) {
            throw_cancelled();
        }
        const std::optional<std::uint64_t> line_offset =
            llvm::dwarf::toSectionOffset(unit->getUnitDIE().find(llvm::dwarf::DW_AT_stmt_list));
        context->throw_if_failed();
        // Has to precede getLineTableForUnit, which parses the table at this same offset.
        if (line_offset) {
            check_line_table_header(unit->getLineSection().Data, *line_offset + unit->getLineTableOffset(),
                                    dwarf.isLittleEndian(), context->errors->log_name);
        }
        const llvm::DWARFDebugLine::LineTable* table = dwarf.getLineTableForUnit(unit.get());
        context->throw_if_failed();
        if (table == nullptr || table->Prologue.FileNames.empty()) {
            continue;
        }
        const std::size_t file_count = table->Prologue.FileNames.size();
        // Up to version 4 file numbers start at 1, so three files need four slots and slot 0 stays
        // 0. From version 5 they start at 0 and three slots are enough.
        const std::size_t slots = table->Prologue.getVersion() <= 4 ? file_count + 1 : file_count;
        const char* comp_dir = unit->getCompilationDir();
        context->throw_if_failed();
        file_map.assign(slots, 0);
        std::string name;
        for (std::size_t j = 0; j < slots; ++j) {
            name.clear();
            if (table->getFileNameByIndex(j, comp_dir != nullptr ? comp_dir : "",
                                          llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath, name)) {
                file_map[j] = intern_source_file(sources, name);
            }
        }
        context->throw_if_failed();
        const std::size_t needed = rows.size() + table->Rows.size();
        if (rows.capacity() < needed) {
            // Rounds up to whole steps, so 300000 rows reserve 524288 and many small units share
            // one allocation instead of each forcing a regrowth.
            rows.reserve((needed + row_capacity_step - 1) / row_capacity_step * row_capacity_step);
        }
        for (const llvm::DWARFDebugLine::Row& row : table->Rows) {
            // The index comes from the line program and may exceed the file list, so it is tested
            // before it is used on file_map.
            if (row.File >= file_map.size()) {
                continue;
            }
            const std::uint64_t address = row.Address.Address;
            rows.push_back(line_row_t {address, address, file_map[row.File], row.Line, row.EndSequence != 0});
        }
    }
    return rows;
}

}
