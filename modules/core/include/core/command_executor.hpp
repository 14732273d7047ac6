#pragma once

#include <boost/process/child.hpp>
#include <boost/process/pipe.hpp>

#include <string>
#include <vector>

namespace corvane::process {

/// Starts an executable found on PATH, without a shell, with its standard output in a pipe
/// that the caller reads. Virtual so that a test can put another in its place.
class command_executor_t {
public:
    /// Finds name on PATH (throws search_failed_exception_t "Executable <name> not on PATH"
    /// otherwise) and starts it with the arguments; standard input and standard error are the
    /// null device, standard output is the write side of output. The caller reads output to
    /// its end and then waits on the returned child.
    virtual boost::process::child execute(const std::string& name,
                                          const std::vector<std::string>& arguments,
                                          boost::process::ipstream& output) const;

    virtual ~command_executor_t() = default;
};

}
