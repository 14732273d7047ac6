#pragma once

#include <set>
#include <string>

namespace corvane::zqcformat {

/// What session.xml and the command line select for analysis.
struct analysis_session_parameters_t {
    /// Images to analyse: paths as session.xml wrote them, or bare names of files in the
    /// capture's images folder.
    std::set<std::string> images;
    /// Jitdump files to use, each the canonical absolute path of an existing regular file.
    std::set<std::string> jitdumps;
};

}
