#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corvane::analysis::tools {

/// trelvis-imagetool dump DIR: prints the image metadata folder DIR (functions.bin with the names
/// of sources.xml and inlines.xml) as stable text, one line a header, symbol, alias, region or
/// run. args are the arguments after "dump". Returns the exit status; malformed files throw.
int run_dump_command(const std::vector<std::string>& args, std::ostream& out);

}
