#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::jitdump {

/// One line entry of a debug info record; the file name points into the jitdump file's bytes.
struct jitted_debug_entry_t {
    std::uint64_t address = 0;
    std::uint32_t line = 0;
    std::uint32_t discriminator = 0;
    std::string_view file_name;
};

/// The line entries a debug info record gave for the code at code_addr, in file order.
struct jitted_debug_info_t {
    std::uint64_t code_addr = 0;
    std::vector<jitted_debug_entry_t> entries;
};

}
