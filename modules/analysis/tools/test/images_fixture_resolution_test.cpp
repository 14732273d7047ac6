// Resolution of the compiled test images checked against binutils: every instruction position of
// their functions, given as a capture records it (the file offset in its mapping, or for the
// kernel the runtime address), must come back as the function and offset that nm gives.

#include "images_command.hpp"

#include "test_support/capture_database_writer.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/regex.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::analysis::tools {
namespace {

namespace fs = boost::filesystem;

fs::path fixture_dir()
{
    const char* dir = std::getenv("TRELVIS_FIXTURE_DIR");
    if (dir == nullptr || *dir == '\0') {
        throw std::runtime_error("TRELVIS_FIXTURE_DIR is not set: run the test through CTest");
    }
    return dir;
}

std::string output_of(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        text.append(buffer, n);
    }
    return text;
}

std::string shell_word(const fs::path& path)
{
    return "'" + path.string() + "'";
}

/// The code symbols with a size that nm lists, demangled: address -> names (aliases share one).
struct function_t {
    std::uint64_t size = 0;
    std::set<std::string> names;
};
std::map<std::uint64_t, function_t> functions_of(const fs::path& file)
{
    std::map<std::uint64_t, function_t> functions;
    std::istringstream lines(output_of("nm -S -C --defined-only " + shell_word(file)));
    static const boost::regex line_pattern(R"(^([0-9a-f]+) ([0-9a-f]+) ([TtWw]) (.+)$)");
    for (std::string line; std::getline(lines, line);) {
        boost::smatch m;
        if (!boost::regex_match(line, m, line_pattern)) {
            continue;
        }
        const std::uint64_t size = std::stoull(m[2].str(), nullptr, 16);
        if (size == 0) {
            continue;
        }
        function_t& f = functions[std::stoull(m[1].str(), nullptr, 16)];
        f.size = std::max(f.size, size);
        f.names.insert(m[4].str());
    }
    return functions;
}

/// The executable PT_LOAD segments: (offset, virtual address, file size).
struct segment_t {
    std::uint64_t offset = 0;
    std::uint64_t vaddr = 0;
    std::uint64_t size = 0;
};
std::vector<segment_t> code_segments_of(const fs::path& image)
{
    std::vector<segment_t> segments;
    std::istringstream lines(output_of("readelf -lW " + shell_word(image)));
    static const boost::regex load(R"(^\s*LOAD\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+R?\s*W?\s*E)");
    for (std::string line; std::getline(lines, line);) {
        boost::smatch m;
        if (boost::regex_search(line, m, load)) {
            segments.push_back({std::stoull(m[1].str(), nullptr, 16), std::stoull(m[2].str(), nullptr, 16), std::stoull(m[3].str(), nullptr, 16)});
        }
    }
    return segments;
}

/// One position to resolve and what nm says of it.
struct probe_t {
    std::string line;
    std::set<std::string> names;
    std::uint64_t offset = 0;
};

/// The first, middle and last byte of every function of a user image, as file offsets of path id.
void add_user_probes(std::vector<probe_t>& probes, const fs::path& image, const fs::path& symbols, unsigned path_id)
{
    const std::vector<segment_t> segments = code_segments_of(image);
    ASSERT_FALSE(segments.empty()) << image;
    const auto functions = functions_of(symbols);
    ASSERT_FALSE(functions.empty()) << symbols;
    for (const auto& [address, function] : functions) {
        for (const std::uint64_t k : {std::uint64_t{0}, function.size / 2, function.size - 1}) {
            const std::uint64_t a = address + k;
            for (const segment_t& s : segments) {
                if (a >= s.vaddr && a - s.vaddr < s.size) {
                    char text[96];
                    std::snprintf(text, sizeof text, "0 1 0 %u 0x%llx", path_id,
                                  static_cast<unsigned long long>(a - s.vaddr + s.offset));
                    probes.push_back({text, function.names, k});
                }
            }
        }
    }
}

/// The same for a kernel image placed delta above its link address; kallsyms gets its symbols.
void add_kernel_probes(std::vector<probe_t>& probes, std::vector<db::kernel_symbol_t>& kallsyms,
                       const std::map<std::uint64_t, function_t>& functions, const std::string& module, std::uint64_t delta)
{
    ASSERT_FALSE(functions.empty()) << module;
    for (const auto& [address, function] : functions) {
        for (const std::string& name : function.names) {
            kallsyms.push_back({module, name, address + delta, 't'});
        }
        for (const std::uint64_t k : {std::uint64_t{0}, function.size / 2, function.size - 1}) {
            char text[96];
            std::snprintf(text, sizeof text, "0 0 0 2 0x%llx", static_cast<unsigned long long>(address + delta + k));
            probes.push_back({text, function.names, k});
        }
    }
}

/// The symbols of the module's .text only: the other sections of a module are not extracted, and
/// the kernel loads them elsewhere.
std::map<std::uint64_t, function_t> module_text_functions(const fs::path& module)
{
    std::map<std::uint64_t, function_t> functions;
    std::istringstream lines(output_of("readelf -sW " + shell_word(module)));
    static const boost::regex symbol(R"(^\s*\d+:\s+([0-9a-f]+)\s+(\d+)\s+FUNC\s+\w+\s+\w+\s+1\s+(\S+)\s*$)");
    for (std::string line; std::getline(lines, line);) {
        boost::smatch m;
        if (boost::regex_match(line, m, symbol) && std::stoull(m[2].str()) > 0) {
            function_t& f = functions[std::stoull(m[1].str(), nullptr, 16)];
            f.size = std::stoull(m[2].str());
            f.names.insert(m[3].str());
        }
    }
    return functions;
}

/// The name as the tool prints it inside its quotes, with \" and \\ undone.
std::string unquoted(const std::string& text)
{
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
        }
        name += text[i];
    }
    return name;
}

void extract(const fs::path& image, const fs::path& folder, const fs::path& debug_file = {})
{
    const std::string command = std::string(TRELVIS_IMAGETOOL) + " extract " +
                                (debug_file.empty() ? std::string() : "--debug-file " + shell_word(debug_file) + " ") +
                                shell_word(image) + " " + shell_word(folder);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(images_fixture_resolution, every_function_position_resolves_to_the_function_and_offset_nm_gives)
{
    const fs::path images = fixture_dir();
    const corvane::test::scratch_directory_t capture;
    const fs::path metadata = capture.path() / "db" / "image-metadata";
    const fs::path prog = images / "x86_64-gcc-o2" / "prog";
    const fs::path library = images / "x86_64-clang-o2" / "libfix.so";
    const fs::path stripped = images / "x86_64-gcc-stripped" / "libfix.so";
    const fs::path vmlinux = images / "kernel" / "vmlinux-6.1";
    const fs::path module = images / "kernel" / "x.ko";
    extract(prog, metadata / "prog");
    extract(library, metadata / "libfix.so");
    extract(stripped, metadata / "libfixs.so", images / "x86_64-gcc-stripped" / "libfix.so.debug");
    extract(vmlinux, metadata / "vmlinux");
    extract(module, metadata / "x.ko");

    std::vector<probe_t> probes;
    add_user_probes(probes, prog, prog, 3);
    add_user_probes(probes, library, library, 4);
    // The stripped image keeps no local symbols: its debug file has them, at the same addresses.
    add_user_probes(probes, stripped, images / "x86_64-gcc-stripped" / "libfix.so.debug", 5);
    std::vector<db::kernel_symbol_t> kallsyms;
    add_kernel_probes(probes, kallsyms, functions_of(vmlinux), "", 0x1e00000);
    add_kernel_probes(probes, kallsyms, module_text_functions(module), "x", 0xffffffffc0a00000);
    // The module's init and exit code lies elsewhere in the running kernel and is not extracted.
    kallsyms.push_back({"x", "init_module", 0xffffffffc0b00000, 't'});
    kallsyms.push_back({"x", "cleanup_module", 0xffffffffc0a00800, 't'});
    corvane::test::write_capture_database(capture.path(), {"/opt/fix/prog", "/opt/fix/libfix.so", "/opt/fix/libfixs.so"},
                                          kallsyms);

    std::string input;
    for (const probe_t& p : probes) {
        input += p.line + "\n";
    }
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(run_images_command({capture.path().string(), "--visit"}, in, out, err), 0) << err.str();

    std::istringstream lines(out.str());
    std::vector<std::string> visits;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("visit ", 0) == 0) {
            visits.push_back(line);
        }
    }
    ASSERT_EQ(visits.size(), probes.size());
    static const boost::regex frame(R"re(: key=\d+ offset=0x([0-9a-f]+) resolved=(\w+) known=\w+ image=\S+ name="[^"]*" symbol="(.*)" inlined=)re");
    for (std::size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE(probes[i].line + " -> " + visits[i]);
        boost::smatch m;
        ASSERT_TRUE(boost::regex_search(visits[i], m, frame));
        EXPECT_EQ(m[2].str(), "yes");
        EXPECT_EQ(std::stoull(m[1].str(), nullptr, 16), probes[i].offset);
        EXPECT_TRUE(probes[i].names.contains(unquoted(m[3].str()))) << *probes[i].names.begin();
    }
}

}
}
