#pragma once

#include "jitdump/jitted_debug_info.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvane::jitdump {

/// One piece of jitted code as a jitdump load or move record placed it. The views point into
/// the jitdump file's bytes, which must stay mapped as long as the record is used.
struct jitted_code_record_t {
    std::string_view name;
    std::span<const std::byte> code;
    std::uint64_t timestamp = 0;
    std::uint64_t vma = 0;
    std::uint64_t code_addr = 0;
    std::uint64_t code_size = 0;
    std::uint64_t code_index = 0;
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::uint32_t elf_mach = 0;
    std::uint8_t byte_order = 0;
    /// Line information given before the code was loaded.
    std::optional<jitted_debug_info_t> debug_info;
};

}
