#include "core/command_executor.hpp"

#include "core/find_on_path.hpp"
#include "core/log_record.hpp"
#include "core/search_failed_exception.hpp"

#include <boost/process/args.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>

#include <cstdlib>

#include <fcntl.h>

namespace corvane::process {

namespace {

/// Keeps both pipe ends out of children that other threads start at the same time; the child
/// that gets the write side as its standard output receives a copy without the flag.
void set_close_on_exec(int fd)
{
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

}

boost::process::child command_executor_t::execute(const std::string& name,
                                                  const std::vector<std::string>& arguments,
                                                  boost::process::ipstream& output) const
{
    const char* path_value = std::getenv("PATH");
    const auto executable = find_on_path(name, path_value == nullptr ? "" : path_value);
    if (!executable) {
        throw search_failed_exception_t("Executable " + name + " not on PATH");
    }

    CORVANE_LOG(debug) << [&] {
        std::string text = "Invoking modinfo as '" + executable->string() + " ";
        for (const auto& argument : arguments) {
            text += argument;
            text += " ";
        }
        return text + "'";
    }();

    set_close_on_exec(output.pipe().native_source());
    set_close_on_exec(output.pipe().native_sink());

    // exe/args run the found file itself (argv[0] is its full path); nothing reaches a shell.
    return boost::process::child(boost::process::exe = executable->string(),
                                 boost::process::args = arguments,
                                 boost::process::std_in < boost::process::null,
                                 boost::process::std_err > boost::process::null,
                                 boost::process::std_out > output);
}

}
