/*
 * Walks a version 5 line-table header far enough to see both entry-format lists, and throws on a
 * form outside a fixed set or on a count of entries that no form describes. The file-name formats
 * lie behind the directory entries, so those entries are stepped over value by value. One cursor
 * carries the position and the first read error through the steps; once it has failed, later reads
 * do nothing, and the check ends without reporting the short input.
 */
#include "line_table_header_check.hpp"

#include "elfdwarf/exception.hpp"

#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/ADT/StringExtras.h>
#include <llvm/Support/DataExtractor.h>

#include <string>
#include <vector>

namespace corvane::elfdwarf::detail {

namespace {

using cursor_t = llvm::DataExtractor::Cursor;

bool is_line_table_form(std::uint64_t form)
{
    // skip_value must handle whatever is accepted here: a form without a case there would leave
    // the cursor in place, and the bytes after it would be misread.
    switch (form) {
    case llvm::dwarf::DW_FORM_string:
    case llvm::dwarf::DW_FORM_line_strp:
    case llvm::dwarf::DW_FORM_strp:
    case llvm::dwarf::DW_FORM_strp_sup:
    case llvm::dwarf::DW_FORM_strx:
    case llvm::dwarf::DW_FORM_strx1:
    case llvm::dwarf::DW_FORM_strx2:
    case llvm::dwarf::DW_FORM_strx3:
    case llvm::dwarf::DW_FORM_strx4:
    case llvm::dwarf::DW_FORM_data1:
    case llvm::dwarf::DW_FORM_data2:
    case llvm::dwarf::DW_FORM_data4:
    case llvm::dwarf::DW_FORM_data8:
    case llvm::dwarf::DW_FORM_data16:
    case llvm::dwarf::DW_FORM_udata:
    case llvm::dwarf::DW_FORM_block:
        return true;
    default:
        return false;
    }
}

/// Steps over one value of a form that is_line_table_form accepts.
void skip_value(const llvm::DataExtractor& data, cursor_t& cursor, std::uint64_t form, unsigned offset_size)
{
    switch (form) {
    case llvm::dwarf::DW_FORM_string:
        data.getCStrRef(cursor);
        break;
    // Offsets into a string section take 4 bytes, or 8 in a 64-bit DWARF table.
    case llvm::dwarf::DW_FORM_line_strp:
    case llvm::dwarf::DW_FORM_strp:
    case llvm::dwarf::DW_FORM_strp_sup:
        data.skip(cursor, offset_size);
        break;
    case llvm::dwarf::DW_FORM_strx:
    case llvm::dwarf::DW_FORM_udata:
        data.getULEB128(cursor);
        break;
    case llvm::dwarf::DW_FORM_strx1:
    case llvm::dwarf::DW_FORM_data1:
        data.skip(cursor, 1);
        break;
    case llvm::dwarf::DW_FORM_strx2:
    case llvm::dwarf::DW_FORM_data2:
        data.skip(cursor, 2);
        break;
    case llvm::dwarf::DW_FORM_strx3:
        data.skip(cursor, 3);
        break;
    case llvm::dwarf::DW_FORM_strx4:
    case llvm::dwarf::DW_FORM_data4:
        data.skip(cursor, 4);
        break;
    case llvm::dwarf::DW_FORM_data8:
        data.skip(cursor, 8);
        break;
    case llvm::dwarf::DW_FORM_data16:
        data.skip(cursor, 16);
        break;
    case llvm::dwarf::DW_FORM_block:
        // The length is read first and moves the cursor past itself; bytes 03 AA BB CC thus
        // advance it by four.
        data.skip(cursor, data.getULEB128(cursor));
        break;
    default:
        break;
    }
}

/// Reads one entry-format list and checks its forms; false when the bytes ran out.
bool read_entry_formats(const llvm::DataExtractor& data,
                        cursor_t& cursor,
                        std::vector<std::uint64_t>& forms,
                        const char* what,
                        std::uint64_t offset,
                        const std::string& log_name)
{
    // The caller passes the same vector for directories and file names, so the first list must not
    // leak into the second.
    forms.clear();
    const std::uint8_t count = data.getU8(cursor);
    for (std::uint8_t i = 0; i < count && cursor; ++i) {
        data.getULEB128(cursor);
        const std::uint64_t form = data.getULEB128(cursor);
        // A failed read yields 0, which would otherwise be reported as a bad form instead of
        // ending the check quietly.
        if (!cursor) {
            break;
        }
        if (!is_line_table_form(form)) {
            throw exception_t("The line table at offset 0x" + llvm::utohexstr(offset) + " describes its " + what
                                  + " with form 0x" + llvm::utohexstr(form) + ", which a line table cannot hold",
                              log_name);
        }
        forms.push_back(form);
    }
    return static_cast<bool>(cursor);
}

}

void check_line_table_header(llvm::StringRef section,
                             std::uint64_t offset,
                             bool little_endian,
                             const std::string& log_name)
{
    const llvm::DataExtractor data(section, little_endian, 8);
    cursor_t cursor(offset);
    unsigned offset_size = 4;
    // This escape value announces a 64-bit length, and with it 8-byte offsets; the length itself
    // is read only to move past it.
    if (data.getU32(cursor) == llvm::dwarf::DW_LENGTH_DWARF64) {
        offset_size = 8;
        data.getU64(cursor);
    }
    if (data.getU16(cursor) != 5 || !cursor) {
        // The cursor's error has to be taken before the cursor is destroyed, since LLVM's checked
        // builds abort on an unhandled one.
        llvm::consumeError(cursor.takeError());
        return;
    }
    // Address and segment selector sizes, header length, then the six single-byte fields.
    data.skip(cursor, 2 + offset_size + 5);
    const std::uint8_t opcode_base = data.getU8(cursor);
    // The table of operand counts has no entry for opcode 0, so an opcode_base of 13 skips 12
    // bytes; the test for 0 keeps the subtraction from wrapping.
    data.skip(cursor, opcode_base > 0 ? opcode_base - 1u : 0u);
    std::vector<std::uint64_t> forms;
    if (read_entry_formats(data, cursor, forms, "directories", offset, log_name)) {
        const std::uint64_t directories = data.getULEB128(cursor);
        if (cursor && forms.empty() && directories > 0) {
            // LLVM would add that many empty entries, whatever the count.
            throw exception_t("The line table at offset 0x" + llvm::utohexstr(offset) + " lists "
                                  + std::to_string(directories) + " directories without describing them",
                              log_name);
        }
        // Every entry takes at least one byte, so a damaged count ends with the section.
        for (std::uint64_t i = 0; i < directories && cursor; ++i) {
            for (const std::uint64_t form : forms) {
                skip_value(data, cursor, form, offset_size);
            }
        }
        if (cursor && read_entry_formats(data, cursor, forms, "file names", offset, log_name)) {
            // The file entries themselves are not walked, as nothing behind them is needed.
            const std::uint64_t files = data.getULEB128(cursor);
            if (cursor && forms.empty() && files > 0) {
                throw exception_t("The line table at offset 0x" + llvm::utohexstr(offset) + " lists "
                                      + std::to_string(files) + " file names without describing them",
                                  log_name);
            }
        }
    }
    llvm::consumeError(cursor.takeError());
}

}
