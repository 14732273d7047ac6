#pragma once

#include <cstdint>
#include <string>

namespace corvane {

/// A number as the tools print addresses and offsets: "0x" and lower-case hexadecimal digits.
std::string hex(std::uint64_t value);

}
