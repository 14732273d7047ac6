// trelvis-reportbench: the backtrace report's benchmark. "write DIR SAMPLES IMAGES" writes a capture
// with SAMPLES periodic samples (see bench_capture_writer.hpp); "run DIR SAMPLES" rebuilds its
// backtrace report and times the two phases.
#include "bench_capture_writer.hpp"
#include "report_phase_timer.hpp"

#include "core/console_log_sink.hpp"
#include "core/log_sink.hpp"
#include "elfdwarf/register_llvm_targets.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    constexpr const char* usage = "Usage: trelvis-reportbench write DIR SAMPLES IMAGES | run DIR SAMPLES";
    try {
        if (args.size() == 4 && args[0] == "write") {
            corvane::trelvis::bench::write_bench_capture(args[1], std::stoull(args[2]), args[3]);
            return 0;
        }
        if (args.size() == 3 && args[0] == "run") {
            // Errors of the run reach the console as the program's own do; images are analysed
            // on the first run.
            corvane::logging::console_log_sink_t sink;
            corvane::logging::set_log_sink(&sink);
            corvane::elfdwarf::register_llvm_targets();
            corvane::trelvis::bench::time_report_phases(args[1], std::stoull(args[2]));
            corvane::logging::set_log_sink(nullptr);
            return 0;
        }
    }
    catch (const std::exception& e) {
        std::cerr << "trelvis-reportbench: " << e.what() << '\n';
        return 1;
    }
    std::cerr << usage << '\n';
    return 2;
}
