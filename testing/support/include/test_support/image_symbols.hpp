#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane::test {

/// The functions and PLT stubs of an ELF image as binutils list them, apart from the program's
/// own reading of images: symbol addresses and sizes from nm, stub labels from objdump's
/// disassembly, turned into file offsets through objdump's section table. Throws
/// std::runtime_error when a tool is missing or fails.
class image_symbols_t {
public:
    struct function_t {
        std::string name;
        std::uint64_t address = 0;
        std::uint64_t size = 0;
    };

    /// The PLT stubs are read from the disassembly of `disassembler`, a tool with objdump's
    /// command line and stub labels (binutils' objdump reads only the host's instruction sets).
    explicit image_symbols_t(const boost::filesystem::path& image, const std::string& disassembler = "objdump");

    /// The file offset of the symbol's address plus delta; throws std::runtime_error for a name
    /// the image does not list or an address no section holds.
    std::uint64_t file_offset(const std::string& name, std::uint64_t delta = 0) const;

    /// The code symbols ("T" and "t") with a size, in nm's order.
    const std::vector<function_t>& functions() const noexcept { return functions_; }

private:
    struct section_t {
        std::uint64_t address = 0;
        std::uint64_t size = 0;
        std::uint64_t file_offset = 0;
    };
    std::vector<section_t> sections_;
    std::map<std::string, std::uint64_t> addresses_;
    std::vector<function_t> functions_;
};

/// Runs a tool found on PATH and returns its standard output; throws std::runtime_error when it
/// is missing or exits with a status other than 0.
std::string tool_output(const std::string& tool, const std::vector<std::string>& arguments);

}
