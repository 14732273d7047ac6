#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corvane::analysis::tools {

/// trelvis-imagetool extract [--debug-file FILE] IMAGE OUT_DIR: writes functions.bin, inlines.xml
/// and sources.xml of IMAGE into OUT_DIR. An ELF/DWARF problem is reported on err as "Failed to
/// process <file> due to ELF/DWARF exception: <message>" with status 1, and none of the three
/// files is written. args are the arguments after "extract"; returns the exit status.
int run_extract_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}
