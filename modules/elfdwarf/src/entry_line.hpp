#pragma once

#include "debug_context.hpp"
#include "line_cursor.hpp"

#include "image_metadata/sources_xml.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::elfdwarf::detail {

/// What the per-function analysis is given for source lines.
struct line_lookup_context_t {
    analysis::images::source_table_t& sources;
    const debug_context_t* context = nullptr;
    bool use_line_rows = false;
    line_cursor_t cursor;
};

/// The source line attributed to a whole function, and the cursor for its per-run lookups.
struct entry_line_t {
    std::uint64_t source_file_uid = 0;
    std::uint32_t line_no = 0;
    bool found = false;
    /// Null when line rows are not used.
    line_cursor_t* cursor = nullptr;
};

/// Asks the DWARF context for the line at the function's entry; without an answer, takes the
/// compacted range that starts at or before the entry when it ends within the function. A unit
/// that names a split-DWARF file is not asked: LLVM would open that file, a path of the machine
/// that built the image.
entry_line_t lookup_entry_line(line_lookup_context_t& lines,
                               std::uint64_t section_index,
                               std::uint64_t address,
                               std::uint64_t size);

/// The DWARF answer for the line at a function's entry: its file (separators made uniform, never
/// "<invalid>") and its line; none when the context has none. Throws exception_t for DWARF errors.
struct dwarf_entry_line_t {
    std::string file;
    std::uint32_t line = 0;
};
std::optional<dwarf_entry_line_t> ask_dwarf_entry_line(const debug_context_t& context,
                                                      std::uint64_t section_index,
                                                      std::uint64_t address);

/// The part of lookup_entry_line that reads the line rows: sets the cursor and, when nothing was
/// found, takes the compacted range at the entry when it ends within the function.
void complete_entry_line(line_lookup_context_t& lines, std::uint64_t address, std::uint64_t size, entry_line_t& result);

/// True when the unit's DIE names a split-DWARF file.
bool names_split_dwarf_file(llvm::DWARFUnit& unit);

}
