#include "core/tool_main.hpp"

#include "core/console_log_sink.hpp"
#include "core/log_exception.hpp"

#include <iostream>
#include <exception>

namespace corvane {

int tool_main(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& run)
{
    logging::console_log_sink_t sink;
    logging::log_sink_t* previous = logging::set_log_sink(&sink);
    int status = 1;
    try {
        status = run(std::vector<std::string>(argv + 1, argv + argc));
    }
    catch (const assertion_failure_t& failure) {
        logging::log_exception(failure);
    }
    catch (const std::exception& error) {
        logging::log_exception(error);
    }
    std::cout.flush();
    logging::set_log_sink(previous);
    return status;
}

}
