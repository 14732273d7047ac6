/*
 * Maps symbol names of a binary image to offsets in its file by running command line tools and
 * parsing their text. The constructor takes the section layout from objdump, text symbols from nm
 * and PLT stubs from the given disassembler. file_offset then works from the collected tables
 * alone. A tool that is not on PATH or exits with an error makes the constructor throw.
 */
#include "test_support/image_symbols.hpp"

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <boost/process/search_path.hpp>
#include <boost/regex.hpp>

#include <iterator>
#include <sstream>
#include <stdexcept>

namespace corvane::test {

std::string tool_output(const std::string& tool, const std::vector<std::string>& arguments)
{
    const boost::filesystem::path path = boost::process::search_path(tool);
    if (path.empty()) {
        throw std::runtime_error(tool + " is not on PATH");
    }
    boost::process::ipstream out;
    boost::process::child child(path, boost::process::args(arguments), boost::process::std_out > out,
                                boost::process::std_err > boost::process::null);
    // The output is read to its end before waiting: a child blocked on a full pipe would never
    // exit, and wait would hang.
    std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    child.wait();
    if (child.exit_code() != 0) {
        throw std::runtime_error(tool + " failed with status " + std::to_string(child.exit_code()));
    }
    return text;
}

image_symbols_t::image_symbols_t(const boost::filesystem::path& image, const std::string& disassembler)
{
    // The groups are name, size, address and file offset; the load address before the offset is
    // matched but not captured. The entry pushed below takes group 3 before group 2 to put the
    // address first.
    const boost::regex section(R"(^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s)");
    std::istringstream headers(tool_output("objdump", {"-h", image.string()}));
    for (std::string line; std::getline(headers, line);) {
        boost::smatch m;
        if (boost::regex_search(line, m, section)) {
            sections_.push_back({std::stoull(m[3].str(), nullptr, 16), std::stoull(m[2].str(), nullptr, 16),
                                 std::stoull(m[4].str(), nullptr, 16)});
        }
    }
    // "address size type name", or "address type name" for a symbol without a size.
    const boost::regex symbol(R"(^([0-9a-f]+)\s+(?:([0-9a-f]+)\s+)?([A-Za-z])\s+(\S+)$)");
    std::istringstream symbols(tool_output("nm", {"-S", "--defined-only", image.string()}));
    for (std::string line; std::getline(symbols, line);) {
        boost::smatch m;
        // T and t mark global and local symbols of the text section; other types are skipped.
        if (!boost::regex_match(line, m, symbol) || (m[3] != "T" && m[3] != "t")) {
            continue;
        }
        const std::uint64_t address = std::stoull(m[1].str(), nullptr, 16);
        addresses_.emplace(m[4].str(), address);
        // A symbol without a size can be looked up by name but is not listed as a function.
        if (m[2].matched) {
            functions_.push_back({m[4].str(), address, std::stoull(m[2].str(), nullptr, 16)});
        }
    }
    // Matches a heading such as "0000000000001030 <puts@plt>:", which is stored as puts@plt,
    // suffix included.
    const boost::regex stub(R"(^([0-9a-f]+) <([^>]+@plt)>:$)");
    std::istringstream disassembly(tool_output(disassembler, {"-d", image.string()}));
    for (std::string line; std::getline(disassembly, line);) {
        boost::smatch m;
        if (boost::regex_match(line, m, stub)) {
            addresses_.emplace(m[2].str(), std::stoull(m[1].str(), nullptr, 16));
        }
    }
}

std::uint64_t image_symbols_t::file_offset(const std::string& name, std::uint64_t delta) const
{
    const auto it = addresses_.find(name);
    if (it == addresses_.end()) {
        throw std::runtime_error("the image lists no symbol " + name);
    }
    const std::uint64_t address = it->second + delta;
    for (const section_t& s : sections_) {
        // The lower bound is tested first so that the unsigned subtraction cannot wrap. With a
        // section at 0x1000, size 0x200 and file offset 0x400, address 0x1014 gives 0x414, while
        // 0x1200 is already outside.
        if (address >= s.address && address - s.address < s.size) {
            return address - s.address + s.file_offset;
        }
    }
    throw std::runtime_error("no section holds " + name);
}

}
