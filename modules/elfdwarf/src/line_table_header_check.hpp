#pragma once

#include <llvm/ADT/StringRef.h>

#include <cstdint>
#include <string>

namespace corvane::elfdwarf::detail {

/// Throws exception_t when the version 5 line-table header at offset describes its directory or
/// file entries with a form that a line table cannot hold. LLVM reads such entries with its
/// general form reader, which is not safe for every form outside a unit's DIEs. Headers of other
/// versions, and headers that run out of bytes, are left to LLVM, which reports them.
void check_line_table_header(llvm::StringRef section,
                             std::uint64_t offset,
                             bool little_endian,
                             const std::string& log_name);

}
