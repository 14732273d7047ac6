/*
 * Decides whether a stretch of code bytes can be cut into complete T32 instructions by stepping
 * from one instruction to the next, each step sized by its first halfword. The addresses serve the
 * parity checks alone; the walk itself uses offsets into the bytes.
 */
#include "is_whole_t32_range.hpp"

#include "core/assertion_failure.hpp"
#include "core/span_utils.hpp"

namespace corvane::elfdwarf::detail {

std::uint16_t read_halfword(std::span<const std::byte> bytes, std::size_t offset)
{
    const std::size_t n = offset + 2;
    CORVANE_CHECK(n <= bytes.size());
    return static_cast<std::uint16_t>(static_cast<unsigned>(bytes[offset]) | (static_cast<unsigned>(bytes[offset + 1]) << 8));
}

bool is_whole_t32_range(std::span<const std::byte> bytes, std::uint64_t base, std::uint64_t offset, std::uint64_t length)
{
    constexpr std::uint64_t opcode_size = 2;
    const std::uint64_t start_address = base + offset;
    const std::uint64_t end_address = start_address + length;
    if ((start_address % opcode_size) != 0) {
        CORVANE_FAIL("(to_underlying_type(start_address) % opcode_size) == 0");
    }
    if ((end_address % opcode_size) != 0) {
        CORVANE_FAIL("(to_underlying_type(end_address) % opcode_size) == 0");
    }
    const std::span<const std::byte> range = span_utils::drop_front(bytes, static_cast<std::size_t>(offset));
    CORVANE_CHECK(length <= range.size());
    for (std::uint64_t pos = 0; pos < length;) {
        const std::uint64_t size = t32_instruction_size(read_halfword(range, static_cast<std::size_t>(pos)));
        // With length 4 and bytes 00 BF 00 F0, the halfword 0xBF00 takes 2 bytes, then 0xF000
        // needs 4 with 2 left, so the result is false.
        if (size > length - pos) {
            return false;
        }
        pos += size;
    }
    return true;
}

}
