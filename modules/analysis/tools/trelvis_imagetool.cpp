// trelvis-imagetool: extracts the metadata of one executable image into a folder, prints a
// metadata folder as text and resolves addresses in one or in a capture's images, for developers.

#include "bench_command.hpp"
#include "dump_command.hpp"
#include "extract_command.hpp"
#include "images_command.hpp"
#include "jitdump_command.hpp"
#include "resolve_command.hpp"

#include "core/log_record.hpp"
#include "core/tool_main.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* usage =
    "Usage: trelvis-imagetool extract [--debug-file FILE] IMAGE OUT_DIR | dump DIR | resolve DIR [--file-offset] [ADDRESS...] | images CAPTURE_DIR [--visit] | jitdump FILE... [--find PID TIME ADDR]... | bench DIR [--lookups N] [--addresses FILE COUNT]";

// Treats the first argument as the command name and hands the remaining ones to that command,
// whose return value is passed back unchanged. A missing or unknown name logs the usage text and
// gives 2.
int run(const std::vector<std::string>& args)
{
    if (args.empty()) {
        CORVANE_LOG(error) << usage;
        return 2;
    }
    // The empty check above must come first, as begin() + 1 is only valid with at least one
    // argument. For "dump DIR" this leaves just DIR; for a bare "dump" it is empty, and the
    // command itself has to deal with that.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "bench") {
        return corvane::analysis::tools::run_bench_command(rest, std::cout, std::cerr);
    }
    if (args[0] == "dump") {
        return corvane::analysis::tools::run_dump_command(rest, std::cout);
    }
    if (args[0] == "extract") {
        return corvane::analysis::tools::run_extract_command(rest, std::cout, std::cerr);
    }
    if (args[0] == "images") {
        // The one command here that is also given standard input.
        return corvane::analysis::tools::run_images_command(rest, std::cin, std::cout, std::cerr);
    }
    if (args[0] == "jitdump") {
        return corvane::analysis::tools::run_jitdump_command(rest, std::cout, std::cerr);
    }
    if (args[0] == "resolve") {
        return corvane::analysis::tools::run_resolve_command(rest, std::cout, std::cerr);
    }
    CORVANE_LOG(error) << usage;
    return 2;
}

}

int main(int argc, char** argv)
{
    return corvane::tool_main(argc, argv, run);
}
