#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace corvane::elfdwarf::detail {

/// The bytes of a .eh_frame or .debug_frame section as LLVM's context holds them (decompressed),
/// with the address the section is loaded at.
struct frame_section_t {
    std::span<const std::uint8_t> bytes;
    std::uint64_t address = 0;
    bool eh_frame = false;
};

/// One call-frame program with the factors of its CIE.
struct frame_program_t {
    std::span<const std::uint8_t> bytes;
    std::uint64_t code_alignment = 1;
    std::int64_t data_alignment = 1;
};

/// One FDE with the initial instructions of its CIE.
struct frame_description_t {
    std::uint64_t initial_location = 0;
    std::uint64_t address_range = 0;
    frame_program_t cie_program;
    frame_program_t program;
};

/// One decoded call-frame instruction: the opcode (a primary opcode without its operand bits)
/// and the operands as encoded, before any alignment factor.
struct cfi_instruction_t {
    std::uint8_t opcode = 0;
    std::uint64_t operands[2] = {0, 0};
};

/// Decodes the instruction at the front of program and drops it from there; false for an opcode
/// outside the plain set or an operand running past the program's end.
bool next_cfi_instruction(std::span<const std::uint8_t>& program, cfi_instruction_t& instruction);

/// Reads the section's entries straight from its bytes (little-endian, 8-byte addresses, not
/// relocated), handing each FDE to visit in section order; visit returns false to give up.
/// Returns false as soon as anything lies outside the plain form that LLVM reads the same way
/// without error: 64-bit entries, unknown augmentations or pointer encodings, a missing CIE,
/// zero alignment factors, a program that does not decode or does not end with its entry. The
/// caller then reads the section through LLVM, which also names the errors.
bool read_frame_section(const frame_section_t& section, const std::function<bool(const frame_description_t&)>& visit);

}
