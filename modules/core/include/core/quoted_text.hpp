#pragma once

#include <string>
#include <string_view>

namespace corvane {

/// A text in double quotes; quotes, backslashes and control bytes escaped, so that every field
/// of a printed line stays on its line and can be taken apart again; bytes of 0x80 and above
/// (UTF-8) pass unchanged.
std::string quoted(std::string_view text);

}
