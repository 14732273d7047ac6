#include "elfdwarf/register_llvm_targets.hpp"
#include "core/log_exception.hpp"
#include "utils/options.hpp"
#include "utils/parse_command_line.hpp"
#include "utils/run_captures.hpp"
#include "utils/verbose_prepass.hpp"

#include "core/assertion_failure.hpp"
#include "core/console_log_sink.hpp"
#include "core/heap_retention.hpp"
#include "core/log_level.hpp"
#include "core/log_record.hpp"
#include "core/log_sink.hpp"

#include <boost/nowide/filesystem.hpp>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

/// Keeps a sink installed for its lifetime and puts the previous one back afterwards.
class scoped_log_sink_t {
public:
    explicit scoped_log_sink_t(corvane::logging::log_sink_t& sink)
        : previous_(corvane::logging::set_log_sink(&sink))
    {
    }
    ~scoped_log_sink_t() { corvane::logging::set_log_sink(previous_); }
    scoped_log_sink_t(const scoped_log_sink_t&) = delete;
    scoped_log_sink_t& operator=(const scoped_log_sink_t&) = delete;

private:
    corvane::logging::log_sink_t* previous_;
};

constexpr const char* banner = "Corvane Capture Analyzer v" TRELVIS_VERSION " (Build " TRELVIS_BUILD_ID ")\n"
                               "CSV reports go to the directory given by -o (default: the current directory).\n";

}

int main(int argc, char** argv)
{
    using namespace corvane;
    // First, so that image workers do not each keep tens of MiB they freed (see the function).
    limit_retained_heap();

    // The sink comes first so that even the banner goes through it; nothing is written before.
    logging::console_log_sink_t sink;
    std::cout.setf(std::ios_base::unitbuf);
    std::cerr.setf(std::ios_base::unitbuf);
    const scoped_log_sink_t installed(sink);
    // The sink ends the record with a newline, which makes the empty line under the notice.
    logging::logf(logging::log_level_t::output, CORVANE_HERE, "%s", banner);

    boost::nowide::nowide_filesystem();
    elfdwarf::register_llvm_targets();

    if (argc < 2) {
        CORVANE_LOG(error) << "Missing arguments, pass ZQC directory paths";
        return 1;
    }
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    options_t options;
    trelvis::apply_verbose_prepass(arguments, options);
    try {
        switch (trelvis::parse_command_line(arguments, options)) {
            case trelvis::command_line_result_t::run: break;
            case trelvis::command_line_result_t::help_shown: return 0;
            case trelvis::command_line_result_t::invalid: return 1;
        }
    }
    catch (const assertion_failure_t& failure) {
        logging::log_exception(failure);
        return 1;
    }
    catch (const std::exception& error) {
        logging::log_exception(error);
        return 1;
    }

    return trelvis::run_captures(options);
}
