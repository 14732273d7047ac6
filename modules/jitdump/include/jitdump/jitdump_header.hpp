#pragma once

#include <cstdint>

namespace corvane::jitdump {

/// The header of the jitdump file being parsed; magic is as read little-endian.
struct jitdump_header_t {
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    std::uint32_t total_size = 0;
    std::uint32_t elf_mach = 0;
    std::uint32_t pid = 0;
    std::uint64_t timestamp = 0;
    std::uint64_t flags = 0;
    std::uint8_t byte_order = 0;
};

}
