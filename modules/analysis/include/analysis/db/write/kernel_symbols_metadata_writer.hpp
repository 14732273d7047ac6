#pragma once

#include "analysis/db/kernel_symbol.hpp"

#include <boost/filesystem/path.hpp>

#include <span>

namespace corvane::analysis::db::write {

/// Writes kernel-symbols.xml into the database folder: the code symbols ("T", "t", "W", "w") of
/// the capture's primary machine, in the given order, as machine 0; other symbols are dropped.
/// Throws codec_exception_t (could not write metadata file) when the file cannot be saved.
void write_kernel_symbols_metadata(std::span<const kernel_symbol_t> symbols, const boost::filesystem::path& db_folder);

}
