#pragma once

#include <string>
#include <system_error>

namespace corvane::zip {

/// A libzip failure: the code is a libzip error code (ZIP_ER_*), the text "<context>: <code's text>",
/// where the context is the archive's path.
class zip_exception_t : public std::system_error {
public:
    zip_exception_t(int libzip_error, const std::string& context);
};

}
