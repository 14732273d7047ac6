#pragma once

#include "jitdump/jitted_debug_info.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvane::analysis::images {

/// One piece of jitted code that a sample of a report hit, as the report's jitted-code
/// metadata will describe it. The name and code view the capture's jitted-code map.
struct jitted_symbol_record_t {
    /// 1, 2, 3, ... in order of first hit: the uid the report's frames carry.
    std::uint64_t symbol_uid = 0;
    /// Where the code lies in the report's own address space: the running sum of the code
    /// sizes of the records hit before it.
    std::uint64_t synthetic_address = 0;
    std::uint64_t code_index = 0;
    /// A sample's offset inside the function is its address minus this.
    std::uint64_t code_addr = 0;
    std::uint64_t load_timestamp = 0;
    std::uint32_t pid = 0;
    std::uint32_t elf_mach = 0;
    std::uint8_t byte_order = 0;
    std::string_view name;
    /// Entries sorted by (address, line, discriminator).
    std::optional<jitdump::jitted_debug_info_t> debug_info;
    std::span<const std::byte> code;
};

}
