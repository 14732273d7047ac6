#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <unordered_set>

namespace corvane::trelvis {

/// The output files written so far in one run of the program, so that a capture whose files
/// replace those of an earlier capture (two captures with the same name) is noticed. Owned by
/// whoever processes the captures of the run, and passed down to the report output.
class output_file_registry_t {
public:
    /// Notes that the file is being written; false when it was written before in this run.
    bool note_written(const boost::filesystem::path& file);

private:
    std::unordered_set<std::string> written;
};

}
