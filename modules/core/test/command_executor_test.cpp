/*
 * Runs real child processes to check how command_executor_t searches PATH, passes arguments,
 * connects the standard streams and reports the exit status. Each test sets PATH for its own scope
 * before executing anything. Output is read to its end before the child is waited for. The probe
 * script needs a system with /bin/sh and /proc.
 */
#include "core/command_executor.hpp"

#include "core/search_failed_exception.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scoped_environment_variable.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::process {
namespace {

/// Everything the child wrote, one element per line, after it has exited.
std::vector<std::string> read_lines(boost::process::ipstream& output)
{
    std::vector<std::string> lines;
    std::string line;
    // The loop ends when the child's end of the pipe is closed. Reading has to come before wait,
    // since a child that fills the pipe would block and never exit. A last line without a line
    // feed still counts as a line.
    while (std::getline(output, line)) {
        lines.push_back(line);
    }
    return lines;
}

/// Points one of this process's standard streams at a file for a while, so that a child that
/// inherited it instead of getting the null device would show it.
class scoped_stream_redirect_t {
public:
    // dup keeps the original stream open under another number, so that the destructor can put it
    // back.
    scoped_stream_redirect_t(int fd, const boost::filesystem::path& file) : fd_(fd), saved_(::dup(fd))
    {
        // The close-on-exec flag belongs to this descriptor only. The copy made by dup2 does not
        // have it, so a child can inherit the redirected stream, which is what the test needs to
        // notice.
        const int opened = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::dup2(opened, fd_);
        ::close(opened);
    }
    ~scoped_stream_redirect_t()
    {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    // A copy would restore the stream and close the saved descriptor a second time.
    scoped_stream_redirect_t(const scoped_stream_redirect_t&) = delete;
    scoped_stream_redirect_t& operator=(const scoped_stream_redirect_t&) = delete;

private:
    int fd_;
    int saved_;
};

// Reports its argument vector and where its standard input and error lead.
constexpr const char* probe_script = "#!/bin/sh\n"
                                     "PATH=/usr/bin:/bin\n"
                                     "printf '%s\\n' \"$0\" \"$#\" \"$@\"\n"
                                     "readlink /proc/self/fd/0 /proc/self/fd/2\n"
                                     "printf 'to stderr\\n' >&2\n"
                                     "exit 7\n";

TEST(command_executor, runs_the_file_found_on_path_with_verbatim_arguments)
{
    test::scratch_directory_t dir;
    const auto probe = dir.write("bin/probe", probe_script, true);
    // The search has to get past a missing directory and an empty entry before it reaches the one
    // with the probe.
    const test::scoped_environment_variable_t path("PATH", "/nonexistent::" + (dir.path() / "bin").string());
    test::recording_log_sink_t log;

    // Shell syntax in an argument must arrive as plain text.
    const std::vector<std::string> arguments = {"--filename", "a b", "$(touch pwned)", "x;y", ""};
    std::vector<std::string> lines;
    int status = -1;
    {
        // The inner scope puts both streams back before the checks below run and report.
        const scoped_stream_redirect_t input(STDIN_FILENO, dir.path() / "stdin");
        const scoped_stream_redirect_t errors(STDERR_FILENO, dir.path() / "stderr");
        boost::process::ipstream output;
        auto child = command_executor_t().execute("probe", arguments, output);
        lines = read_lines(output);
        child.wait();
        status = child.exit_code();
    }

    // The probe prints its full path, then the argument count 5, then the arguments one per line,
    // the empty one as an empty line. The last two lines are the targets of its standard input and
    // error, which must be the null device and not the files set up above.
    const std::vector<std::string> expected = {
        probe.string(), "5", "--filename", "a b", "$(touch pwned)", "x;y", "", "/dev/null", "/dev/null"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(status, 7);
    // If the child had inherited the stream, its "to stderr" line would be in this file.
    EXPECT_TRUE(boost::filesystem::is_empty(dir.path() / "stderr"));
    EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::current_path() / "pwned"));
    // The log joins the parts without quoting and puts a space after each, so the empty last
    // argument leaves two spaces before the closing quote.
    EXPECT_TRUE(log.contains(logging::log_level_t::debug,
                             "Invoking modinfo as '" + probe.string() + " --filename a b $(touch pwned) x;y  '"));
}

TEST(command_executor, reports_output_and_exit_status_of_small_commands)
{
    struct case_t {
        const char* script;
        std::vector<std::string> lines;
        int status;
    };
    const case_t cases[] = {
        {"exit 0", {}, 0},
        {"printf 'one\\ntwo\\n'; exit 3", {"one", "two"}, 3},
        {"printf 'no newline'", {"no newline"}, 0},
        {"printf 'x\\n'; printf 'hidden\\n' >&2; exit 1", {"x"}, 1},
    };
    const test::scoped_environment_variable_t path("PATH", "/usr/bin:/bin");
    for (const auto& c : cases) {
        boost::process::ipstream output;
        auto child = command_executor_t().execute("sh", {"-c", c.script}, output);
        EXPECT_EQ(read_lines(output), c.lines) << c.script;
        child.wait();
        // The native code is the raw wait status. This shows that the child exited by itself and
        // was not ended by a signal, so exit_code is meaningful.
        EXPECT_TRUE(WIFEXITED(child.native_exit_code())) << c.script;
        EXPECT_EQ(child.exit_code(), c.status) << c.script;
    }
}

TEST(command_executor, throws_search_failure_when_nothing_on_path_can_run)
{
    test::scratch_directory_t dir;
    dir.write("bin/tool", "#!/bin/sh\n", false);
    // A directory called tool matches the name but cannot be run, so it must not end the search.
    boost::filesystem::create_directories(dir.path() / "other/tool");
    struct case_t {
        std::optional<std::string> path_value;
    };
    // The cases are PATH unset, PATH empty, and PATH with two directories whose tool cannot be
    // run.
    const case_t cases[] = {
        {std::nullopt},
        {""},
        {(dir.path() / "bin").string() + ":" + (dir.path() / "other").string()},
    };
    for (const auto& c : cases) {
        const test::scoped_environment_variable_t path("PATH", c.path_value);
        boost::process::ipstream output;
        try {
            command_executor_t().execute("tool", {}, output);
            // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "no exception for PATH " << c.path_value.value_or("(unset)");
        }
        catch (const search_failed_exception_t& e) {
            EXPECT_STREQ(e.what(), "Executable tool not on PATH");
        }
    }
}

TEST(command_executor, a_name_with_a_slash_is_not_run_from_a_path_entry)
{
    test::scratch_directory_t dir;
    dir.write("bin/sub/tool", "#!/bin/sh\nexit 0\n", true);
    const test::scoped_environment_variable_t path("PATH", (dir.path() / "bin").string());
    boost::process::ipstream output;
    // Joining the PATH entry and the name would give the file written above, so only the slash in
    // the name can be the reason for the refusal.
    EXPECT_THROW(command_executor_t().execute("sub/tool", {}, output), search_failed_exception_t);
}

}
}
