// trelvis-reportbench: the report tasks' benchmark. "write DIR SAMPLES IMAGES" writes a capture
// with SAMPLES periodic samples (see bench_capture_writer.hpp); "run DIR SAMPLES" rebuilds its
// backtrace report and times the two phases. "write-spe" and "run-spe" do the same with SPE
// samples and the SPE report's rebuild; "run-spe-tables DIR SAMPLES CSV_DIR" times the SPE
// report's get_call_paths and its CSV files with all columns.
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
    constexpr const char* usage =
        "Usage: trelvis-reportbench write|write-spe DIR SAMPLES IMAGES | run|run-spe DIR SAMPLES | "
        "run-spe-tables DIR SAMPLES CSV_DIR";
    try {
        using corvane::trelvis::bench::bench_samples_t;
        if (args.size() == 4 && (args[0] == "write" || args[0] == "write-spe")) {
            corvane::trelvis::bench::write_bench_capture(
                args[1], std::stoull(args[2]), args[3], args[0] == "write" ? bench_samples_t::backtrace : bench_samples_t::spe);
            return 0;
        }
        const bool spe_tables = args.size() == 4 && args[0] == "run-spe-tables";
        if (spe_tables || (args.size() == 3 && (args[0] == "run" || args[0] == "run-spe"))) {
            // Errors of the run reach the console as the program's own do; images are analysed
            // on the first run.
            corvane::logging::console_log_sink_t sink;
            corvane::logging::set_log_sink(&sink);
            corvane::elfdwarf::register_llvm_targets();
            if (spe_tables) {
                corvane::trelvis::bench::time_spe_tables(args[1], std::stoull(args[2]), args[3]);
            }
            else if (args[0] == "run") {
                corvane::trelvis::bench::time_report_phases(args[1], std::stoull(args[2]));
            }
            else {
                corvane::trelvis::bench::time_spe_rebuild(args[1], std::stoull(args[2]));
            }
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
