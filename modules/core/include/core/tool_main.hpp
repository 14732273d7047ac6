#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvane {

/// The shared frame of the developer tools: installs the console log sink, runs the command
/// with the arguments after the program name and reports an escaping error as the program does.
/// Returns the command's status, or 1 after an error.
int tool_main(int argc, char** argv, const std::function<int(const std::vector<std::string>&)>& run);

}
