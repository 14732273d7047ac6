#pragma once

#include <zip.h>

#include <string>

namespace corvane::zip::detail {

/// Throws a libzip error record as the program's own: std::system_error for an error that
/// carries a system error number, zip_exception_t otherwise; the context is the archive's path.
[[noreturn]] void throw_zip_error(zip_error_t& error, const std::string& path);

}
