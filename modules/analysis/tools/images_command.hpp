#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::analysis::tools {

/// trelvis-imagetool images CAPTURE_DIR [--visit]: loads the capture's image map from its
/// database folder as the program does and lists every image by uid, then per machine where the
/// kernel and its modules lie, then the debug records that say why a folder was left out. With
/// --visit, resolves each line "machine thread time path-id address" of in (path-id "-" for an
/// address without a mapping) against that map and the capture's jitted code, and prints the
/// frame it gives. args are the arguments after "images".
int run_images_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}
