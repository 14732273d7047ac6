/*
 * Prefixes an error text with "Error: " and passes the line to every sink in a process-wide list,
 * which starts out holding one standard output sink.
 */
#include "qelt/pipe/log.hpp"

#include <string>

namespace qelt::pipe {

std::vector<std::unique_ptr<LogSink>>& GetLogSinks()
{
    static std::vector<std::unique_ptr<LogSink>> sinks = [] {
        std::vector<std::unique_ptr<LogSink>> list;
        list.push_back(std::make_unique<StandardOutputSink>());
        return list;
    }();
    return sinks;
}

void LogError(std::string_view message)
{
    std::string line = "Error: ";
    line += message;
    for (const auto& sink : GetLogSinks()) {
        sink->WriteLine(line);
    }
}

}
