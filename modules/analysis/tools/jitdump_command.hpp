#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corvane::analysis::tools {

/// trelvis-imagetool jitdump FILE... [--find PID TIME ADDR]...: parses the files, in order, with
/// one parser and prints per pid and record timestamp (ascending) each record (code address,
/// size, code index, name, number of debug entries), then the answer of each lookup. A file
/// that fails to parse is named with its error on err; the next one is parsed.
int run_jitdump_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}
