/*
 * Turns places in a program image's functions into the addresses they have once the image is
 * mapped. Symbols give the file offset of a place, and the mapping's start is added to it. A place
 * can be named by its distance into a function, by the call it follows, or by the function inlined
 * there; the last runs llvm-symbolizer-19, which must be installed.
 */
#include "test_support/capture/workload_image.hpp"

#include "test_support/file_contents.hpp"

#include <sstream>
#include <stdexcept>
#include <vector>

namespace corvane::test {
namespace {

std::string hex(std::uint64_t value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

}

workload_image_t::workload_image_t(const boost::filesystem::path& image, const workload_mapping_t& mapping)
    : path_(image), symbols_(image, "llvm-objdump-19"), bytes_(contents_of(image)), mapping_(mapping)
{
}

std::uint64_t workload_image_t::in(const std::string& function, std::uint64_t delta) const
{
    // mapping_.start therefore stands for the address of file offset 0.
    return mapping_.start + symbols_.file_offset(function, delta);
}

std::uint64_t workload_image_t::after_call(const std::string& function, std::size_t call) const
{
    const image_symbols_t::function_t& f = find(function);
    // AArch64 instructions are four bytes each and stored little-endian, so the code is read word
    // by word; a tail shorter than a word is not read.
    for (std::uint64_t delta = 0; delta + 4 <= f.size; delta += 4) {
        const std::uint64_t offset = symbols_.file_offset(function, delta);
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_.at(offset + i))) << (8 * i);
        }
        // BL: 100101 and a 26-bit word offset.
        if ((word & 0xfc000000U) == 0x94000000U && call-- == 0) {
            // call drops by one at a BL and at no other instruction, so 0 means the first. The
            // result is the instruction after it, which is the return address. Calls through a
            // register (BLR) do not count.
            return mapping_.start + offset + 4;
        }
    }
    throw std::runtime_error(function + " makes too few calls");
}

std::uint64_t workload_image_t::in_inlined(const std::string& function, const std::string& inlined) const
{
    const image_symbols_t::function_t& f = find(function);
    std::vector<std::string> arguments = {"--inlines", "-e", path_.string()};
    // One run of the tool gets the addresses of the whole function, in ascending order, which lets
    // the loop below work out delta by counting blocks.
    for (std::uint64_t delta = 0; delta < f.size; delta += 4) {
        arguments.push_back("0x" + hex(f.address + delta));
    }
    // One block per address, blank-line separated; a block's first line is its innermost function.
    std::istringstream blocks(tool_output("llvm-symbolizer-19", arguments));
    std::uint64_t delta = 0;
    bool block_start = true;
    for (std::string line; std::getline(blocks, line);) {
        if (line.empty()) {
            block_start = true;
            delta += 4;
            continue;
        }
        // Compares just the innermost name, and the full line, so the result is the lowest address
        // where that function itself is the innermost one. Lines for its callers do not match.
        if (block_start && line == inlined) {
            return in(function, delta);
        }
        block_start = false;
    }
    throw std::runtime_error(inlined + " is not inlined into " + function);
}

const image_symbols_t::function_t& workload_image_t::find(const std::string& function) const
{
    for (const image_symbols_t::function_t& f : symbols_.functions()) {
        if (f.name == function) {
            return f;
        }
    }
    throw std::runtime_error("no function " + function + " in " + path_.string());
}

}
