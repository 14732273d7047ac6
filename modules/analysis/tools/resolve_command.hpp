#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corvane::analysis::tools {

/// trelvis-imagetool resolve DIR [--file-offset] [ADDRESS...]: loads the metadata folder DIR as a
/// function record map and prints, per address (read from standard input when none is given),
/// the function, offset, source line, inlined subroutine, frame locations and the function's
/// header/footer summary, or "??". args are the arguments after "resolve".
int run_resolve_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}
