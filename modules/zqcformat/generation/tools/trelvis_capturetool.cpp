// trelvis-capturetool: writes captures for developers and tests (the example capture, a
// conversion of a perf.data recording, a benchmark capture), prints what pass one finds in one and
// generates a capture's database alone, with its timings, and prints a generated database decoded.

#include "annotate_bench_capture_writer.hpp"
#include "annotate_handler_bench_command.hpp"
#include "bench_capture_writer.hpp"
#include "capture_warnings_bench_command.hpp"
#include "example_capture_writer.hpp"
#include "ftrace2_bench_capture_writer.hpp"
#include "ftrace2_handler_bench_command.hpp"
#include "generate_command.hpp"
#include "ftrace_text_bench_capture_writer.hpp"
#include "ftrace_text_handler_bench_command.hpp"
#include "gpu_bench_capture_writer.hpp"
#include "gpu_handler_bench_command.hpp"
#include "nevrix_bench_capture_writer.hpp"
#include "nevrix_handler_bench_command.hpp"
#include "perfetto_bench_capture_writer.hpp"
#include "perfetto_handler_bench_command.hpp"
#include "pass_one_command.hpp"
#include "perf_capture_converter.hpp"
#include "perf_data_file.hpp"
#include "streams_command.hpp"

#include "core/log_record.hpp"
#include "core/tool_main.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

namespace {

// Logged as one message when no branch of run accepts the arguments, so a command added to run
// needs its form added here too.
constexpr const char* usage = "Usage: trelvis-capturetool write-example IMAGES_DIR DIR | "
                              "from-perf PERF_DATA DIR [--kallsyms FILE] | "
                              "write-bench SIZE DIR | write-counter-bench SIZE DIR | write-spe-bench SIZE DIR | "
                              "write-gpu-bench SIZE DIR | bench-gpu-handler SIZE | "
                              "write-ftrace-text-bench SIZE DIR | bench-ftrace-text-handler SIZE | "
                              "write-ftrace-lost-bench LINES DIR | bench-warnings COUNT | "
                              "write-nevrix-bench SIZE DIR | bench-nevrix-handler SIZE | "
                              "write-ftrace2-bench SIZE DIR | bench-ftrace2-handler SIZE | "
                              "write-perfetto-bench SIZE DIR | bench-perfetto-handler SIZE | "
                              "write-annotate-bench SIZE DIR | bench-annotate-handler SIZE | "
                              "pass-one DIR | generate DIR | streams DIR [--key K]";

/// A capture is written only into a new or empty directory, so nothing there is overwritten.
boost::filesystem::path fresh_directory(const std::string& text)
{
    const boost::filesystem::path dir(text);
    if (boost::filesystem::exists(dir)) {
        // The directory test has to come first: is_empty is also true for a regular file of zero
        // bytes, which would otherwise pass as an empty directory.
        if (!boost::filesystem::is_directory(dir) || !boost::filesystem::is_empty(dir)) {
            // Refusal is an exception, not a return value, so callers can pass the result straight
            // on as an argument.
            throw std::runtime_error(text + " exists and is not an empty directory");
        }
    }
    // Creates missing parent directories as well, and does nothing for the empty directory
    // accepted above.
    boost::filesystem::create_directories(dir);
    return dir;
}

/// The SIZE of a write-*-bench command; logs why when it is not one.
std::optional<std::uint64_t> bench_size(const std::string& text)
{
    const auto size = corvane::tools::parse_byte_size(text);
    if (!size) {
        CORVANE_LOG(error) << "Not a size: " << text << " (a number of bytes, or with KiB, MiB or GiB)";
    }
    // Still empty after a failed parse. The reason is already logged, so callers only have to
    // return status 2.
    return size;
}

/// The LINES or COUNT of a command: a decimal number; logs why when it is not one.
std::optional<std::uint64_t> count_argument(const std::string& text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // All of the text must be consumed: "12x" parses as 12 but leaves ptr at the "x", not at end,
    // and is refused. A sign, a leading space or a size suffix is refused as well, and
    // 18446744073709551616, one above the largest 64-bit value, sets ec. "0" is accepted.
    if (text.empty() || ec != std::errc() || ptr != end) {
        CORVANE_LOG(error) << "Not a count: " << text;
        return std::nullopt;
    }
    return value;
}

// Runs the one command that args[0] names, args holding no program name. Each branch tests the
// number of arguments before it indexes them, and returns the exit status: 0 after a capture is
// written, 2 for a bad command line, size or count, and the command's own status for the
// benchmarks, generate, streams and pass-one. Exceptions, such as the one from fresh_directory,
// are not caught here but pass to the caller.
int run(const std::vector<std::string>& args)
{
    if (args.size() == 3 && args[0] == "write-example") {
        corvane::tools::write_example_capture(args[1], fresh_directory(args[2]));
        return 0;
    }
    // --kallsyms /proc/kallsyms gives the capture the running kernel's symbols, as a capture of
    // the target machine carries them.
    if ((args.size() == 3 || (args.size() == 5 && args[3] == "--kallsyms")) && args[0] == "from-perf") {
        // Both inputs are read before fresh_directory is called, so an exception from either
        // reader leaves no new output directory behind.
        const auto recording = corvane::tools::read_perf_data_file(args[1]);
        const std::string kernel_symbols =
            args.size() == 5 ? corvane::tools::read_kernel_symbols_file(args[4]) : std::string();
        corvane::tools::convert_perf_recording(recording, fresh_directory(args[2]), std::cout, kernel_symbols);
        return 0;
    }
    if (args.size() == 3 && args[0] == "write-bench") {
        const auto size = bench_size(args[1]);
        // The size is checked before fresh_directory runs, so a refused size creates no directory.
        // The other commands that take a SIZE or LINES and a DIR keep this order.
        if (!size) {
            return 2;
        }
        corvane::tools::write_bench_capture(*size, fresh_directory(args[2]));
        return 0;
    }
    if (args.size() == 3 && args[0] == "write-counter-bench") {
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        corvane::tools::write_counter_bench_capture(*size, fresh_directory(args[2]));
        return 0;
    }
    if (args.size() == 3 && args[0] == "write-spe-bench") {
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        // The label goes to the stream before the capture is written, because the operands of <<
        // are evaluated from left to right. If writing throws, the label may already be out
        // without its number.
        std::cout << "SPE AUX data " << corvane::tools::write_spe_bench_capture(*size, fresh_directory(args[2]))
                  << " bytes\n";
        return 0;
    }
    if (args.size() == 3 && args[0] == "write-gpu-bench") {
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        std::cout << "GPU channel data " << corvane::tools::write_gpu_bench_capture(*size, fresh_directory(args[2]))
                  << " bytes\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "bench-gpu-handler") {
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        // The handler benchmarks take no directory, and their result becomes the exit status
        // unchanged.
        return corvane::tools::run_gpu_handler_bench_command(*size, std::cout);
    }
    if (args.size() == 3 && args[0] == "write-ftrace-text-bench") {
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        std::cout << "text ftrace channel data "
                  << corvane::tools::write_ftrace_text_bench_capture(*size, fresh_directory(args[2])) << " bytes\n";
        return 0;
    }
    // LINES lost-data lines, each a distinct warning, for timing the warnings table in generation.
    if (args.size() == 3 && args[0] == "write-ftrace-lost-bench") {
        // A plain number of lines, not a byte size: "4KiB" is valid for the SIZE commands but
        // refused here. The figure printed below is in bytes all the same.
        const auto lines = count_argument(args[1]);
        if (!lines) {
            return 2;
        }
        std::cout << "text ftrace channel data "
                  << corvane::tools::write_ftrace_lost_bench_capture(*lines, fresh_directory(args[2])) << " bytes\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "bench-warnings") {
        const auto count = count_argument(args[1]);
        if (!count) {
            return 2;
        }
        return corvane::tools::run_capture_warnings_bench_command(*count, std::cout);
    }
    if (args.size() == 2 && args[0] == "bench-ftrace-text-handler") {
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        return corvane::tools::run_ftrace_text_handler_bench_command(*size, std::cout);
    }
    if (args.size() == 3 && args[0] == "write-nevrix-bench") {
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        std::cout << "Nevrix channel data "
                  << corvane::tools::write_nevrix_bench_capture(*size, fresh_directory(args[2])).bytes << " bytes\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "bench-nevrix-handler") {
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        return corvane::tools::run_nevrix_handler_bench_command(*size, std::cout);
    }
    // SIZE is each of the eight channels' size.
    if (args.size() == 3 && args[0] == "write-ftrace2-bench") {
        // A SIZE of 1MiB therefore asks for 8 MiB of channel data in all.
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        std::cout << "FTRACE 2 channel data " << corvane::tools::write_ftrace2_bench_capture(*size, fresh_directory(args[2]))
                  << " bytes\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "bench-ftrace2-handler") {
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        return corvane::tools::run_ftrace2_handler_bench_command(*size, std::cout);
    }
    if (args.size() == 3 && args[0] == "write-perfetto-bench") {
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        // Kept in a variable because two of its fields are printed. Unlike in the other write
        // commands, nothing is printed until the capture has been written.
        const auto channel = corvane::tools::write_perfetto_bench_capture(*size, fresh_directory(args[2]));
        std::cout << "Perfetto channel data " << channel.bytes << " bytes, " << channel.packets << " packets\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "bench-perfetto-handler") {
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        return corvane::tools::run_perfetto_handler_bench_command(*size, std::cout);
    }
    if (args.size() == 3 && args[0] == "write-annotate-bench") {
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        std::cout << "annotation channel data "
                  << corvane::tools::write_annotate_bench_capture(*size, fresh_directory(args[2])) << " bytes\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "bench-annotate-handler") {
        const auto size = bench_size(args[1]);
        if (!size) {
            return 2;
        }
        return corvane::tools::run_annotate_handler_bench_command(*size, std::cout);
    }
    if (args.size() == 2 && args[0] == "generate") {
        return corvane::tools::run_generate_command(args[1], std::cout);
    }
    // The number of arguments is left to run_streams_command, so the test for an empty list is
    // what protects args[0] here.
    if (!args.empty() && args[0] == "streams") {
        // Drops the command name without copying: "streams DIR --key K" passes on DIR, --key and
        // K, and a bare "streams" passes an empty span. The span refers to args, which outlives
        // the call.
        return corvane::tools::run_streams_command(std::span<const std::string>(args).subspan(1), std::cout);
    }
    if (args.size() == 2 && args[0] == "pass-one") {
        return corvane::tools::run_pass_one_command(args[1], std::cout);
    }
    // Reached with no arguments, with an unknown command, and with a known command that has the
    // wrong number of arguments.
    CORVANE_LOG(error) << usage;
    return 2;
}

}

int main(int argc, char** argv)
{
    // The status that run returns is handed back through tool_main.
    return corvane::tool_main(argc, argv, run);
}
