#pragma once

#include "analysis/db/kernel_symbol.hpp"
#include "analysis/db/kernel_symbol_entry.hpp"
#include "analysis/db/kernel_symbols_metadata.hpp"

#include <boost/filesystem/path.hpp>

#include <optional>
#include <span>

namespace corvane::analysis::db::write {

/// Writes kernel-symbols.xml into the database folder: the code symbols ("T", "t", "W", "w") of
/// the capture's primary machine, in the given order, as machine 0; other symbols are dropped.
/// Throws codec_exception_t (could not write metadata file) when the file cannot be saved.
void write_kernel_symbols_metadata(std::span<const kernel_symbol_t> symbols, const boost::filesystem::path& db_folder);
/// The same for symbols whose texts lie in storage of their own.
void write_kernel_symbols_metadata(std::span<const kernel_symbol_entry_t> symbols,
                                   const boost::filesystem::path& db_folder);

/// The table that kernel-symbols.xml written from symbols reads back as, built without the file:
/// the code symbols as machine 0 (no machine when there are none), their texts copied. None when
/// a code symbol's module or name holds a NUL or a carriage return, or its name is empty, since
/// the file's reader cuts a text at a NUL, reads a carriage return as a line feed and rejects an
/// empty name.
std::optional<kernel_symbols_metadata_t> kernel_symbols_read_back(std::span<const kernel_symbol_entry_t> symbols);

}
