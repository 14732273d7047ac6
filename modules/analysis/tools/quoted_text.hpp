#pragma once

#include <string>
#include <string_view>

namespace corvane::analysis::tools {

/// A text in double quotes; quotes, backslashes and control bytes escaped, so that every field
/// of a tool's line stays on its line and can be taken apart again.
std::string quoted(std::string_view text);

}
