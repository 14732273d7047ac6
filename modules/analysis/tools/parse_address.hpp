#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::analysis::tools {

/// An unsigned number written in decimal or, after "0x", in hexadecimal; none for anything else.
std::optional<std::uint64_t> parse_address(std::string_view text);

}
