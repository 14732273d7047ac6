#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corvane::analysis::tools {

/// trelvis-imagetool bench DIR [--lookups N] [--addresses FILE COUNT]: loads the metadata folder
/// DIR and times N lookups (10,000,000 by default) of file offsets drawn from its functions, nine
/// in ten from a hot set: the function, line, inline and frame-run lookups of the map alone, then
/// visit_address on an already-seen path. Prints load time, peak RSS and lookups per second;
/// --addresses writes the first COUNT positions as addresses for a symbolizer to compare with.
int run_bench_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}
