#pragma once

#include "analysis/db/kernel_symbols_metadata.hpp"
#include "core/executor_interface.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::analysis::db::read {

/// Reads kernel-symbols.xml of the database folder. Throws codec_exception_t (invalid db
/// metadata file) "Could not load kernel symbols metadata" when the file is missing, not a
/// regular file or does not parse, and "invalid kernel symbols metadata" for a bad root, version
/// or symbol; an address that is not a number throws the integer parser's std::system_error. With
/// an executor that runs tasks side by side, a file in the form the writer gives is read in
/// pieces on it.
kernel_symbols_metadata_t read_kernel_symbols_metadata(const boost::filesystem::path& db_folder,
                                                       executor_interface_t* executor = nullptr);

}
