/*
 * Picks the exception type from the kind of a filled libzip error record, and leaves freeing the
 * record to its owner.
 */
#include "zip_error.hpp"

#include "core/zip/zip_exception.hpp"

#include <system_error>

namespace corvane::zip::detail {

void throw_zip_error(zip_error_t& error, const std::string& path)
{
    if (zip_error_system_type(&error) == ZIP_ET_SYS) {
        throw std::system_error(zip_error_code_system(&error), std::generic_category(), path);
    }
    throw zip_exception_t(zip_error_code_zip(&error), path);
}

}
