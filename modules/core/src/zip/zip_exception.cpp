/*
 * Gives libzip error numbers an error category of their own, so that a zip failure travels as a
 * std::system_error whose text joins the context with an entry of a fixed table.
 */
#include "core/zip/zip_exception.hpp"

#include <array>
#include <string_view>

namespace corvane::zip {

namespace {

/// libzip's texts for its codes 1 to 32, by code; kept here so messages do not depend on how a
/// libzip version decorates them with system details.
constexpr std::array<std::string_view, 33> error_texts = {
    "",
    "Multi-disk zip archives not supported",
    "Renaming temporary file failed",
    "Closing zip archive failed",
    "Seek error",
    "Read error",
    "Write error",
    "CRC error",
    "Containing zip archive was closed",
    "No such file",
    "File already exists",
    "Can't open file",
    "Failure to create temporary file",
    "Zlib error",
    "Malloc failure",
    "Entry has been changed",
    "Compression method not supported",
    "Premature end of file",
    "Invalid argument",
    "Not a zip archive",
    "Internal error",
    "Zip archive inconsistent",
    "Can't remove file",
    "Entry has been deleted",
    "Encryption method not supported",
    "Read-only archive",
    "No password provided",
    "Wrong password provided",
    "Operation not supported",
    "Resource still in use",
    "Tell error",
    "Compressed data invalid",
    "Operation cancelled",
};

class zip_error_category_t final : public std::error_category {
public:
    const char* name() const noexcept override { return "libzip::errno"; }

    std::string message(int code) const override
    {
        // Code 0 and codes above 32 get the general text, so the empty entry at index 0 is never
        // returned. The first test also keeps a negative code from becoming a huge index in the
        // cast.
        if (code < 1 || static_cast<std::size_t>(code) >= error_texts.size()) {
            return "Unexpected error code";
        }
        return std::string(error_texts[static_cast<std::size_t>(code)]);
    }

    std::error_condition default_error_condition(int code) const noexcept override
    {
        return std::error_condition(code, *this);
    }
};

// A std::error_code points to its category and compares it by address, so the exceptions have to
// share this one object.
const zip_error_category_t category;

}

zip_exception_t::zip_exception_t(int libzip_error, const std::string& context)
    : std::system_error(libzip_error, category, context)
{
}

}
