/*
 * Checks how kernel_module_locator_t finds a module's file by running modinfo and reading what it
 * prints. The fixture points PATH at two scratch folders, and install_modinfo writes a shell
 * script into the second, so a test decides the output and exit status before it calls locate.
 * Failures of different kinds all come back as an empty path, so the tests also compare the log,
 * and the recorded arguments show whether the script ran.
 */
#include "core/kernel_module_locator.hpp"

#include "test_support/recording_log_sink.hpp"
#include "test_support/scoped_environment_variable.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace corvane::filesystem {
namespace {

using logging::log_level_t;

/// A private PATH whose only modinfo is a script written by the test; the script records its
/// arguments so a test can tell whether (and how) it ran.
class kernel_module_locator_test : public ::testing::Test {
protected:
    // PATH names "empty" before "bin", so a test can put something unsuitable in the first folder
    // and see whether the search goes on. Neither is a system folder, so the machine's own modinfo
    // is not on this PATH.
    kernel_module_locator_test()
        : module_file(dir.write("lib/modules/ext4.ko", "module")),
          other_file(dir.write("lib/modules/other.ko", "module")),
          path("PATH", (dir.path() / "empty").string() + ":" + (dir.path() / "bin").string())
    {
        boost::filesystem::create_directories(dir.path() / "empty");
    }

    /// Installs a modinfo that prints the given text and then runs the given shell line.
    void install_modinfo(const std::string& output, const std::string& ending = "exit 0")
    {
        // The script writes one argument per line, so "--filename ext4" is recorded as
        // "--filename\next4\n". The output is an argument of printf, not its format, so percent
        // signs and backslashes come out unchanged, but a single quote in it would end the shell's
        // quoting.
        std::ostringstream script;
        script << "#!/bin/sh\n"
               << "printf '%s\\n' \"$@\" > '" << argv_file().string() << "'\n"
               << "printf '%s' '" << output << "'\n"
               << ending << "\n";
        dir.write("bin/modinfo", script.str(), true);
    }

    // Does not exist until the script has run, which the test for rejected names relies on. Each
    // run overwrites it, so it holds the arguments of the latest run only.
    boost::filesystem::path argv_file() const { return dir.path() / "argv"; }

    std::string recorded_arguments() const
    {
        boost::filesystem::ifstream in(argv_file());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Streaming a Boost path puts double quotes around it, which is the form the expected log line
    // needs.
    static std::string quoted(const boost::filesystem::path& p)
    {
        std::ostringstream text;
        text << p;
        return text.str();
    }

    // Must stay the first member: members are initialised in declaration order, and the files and
    // PATH below are built from its path.
    test::scratch_directory_t dir;
    boost::filesystem::path module_file;
    boost::filesystem::path other_file;
    test::scoped_environment_variable_t path;
    test::recording_log_sink_t log;
};

TEST_F(kernel_module_locator_test, returns_the_first_absolute_existing_file_of_a_successful_run)
{
    const std::string module = module_file.string();
    const std::string other = other_file.string();
    const std::string folder = (dir.path() / "lib").string();
    const std::string missing = (dir.path() / "lib/missing.ko").string();
    struct case_t {
        std::string output;
        boost::filesystem::path expected;
    };
    // Blanks, tabs and a carriage return around the path are dropped, and the last line needs no
    // newline. The final row skips blank lines, text that is no absolute path, a missing file and
    // a folder, then takes other_file although module_file follows.
    const case_t cases[] = {
        {module + "\n", module_file},
        {" \t " + module + " \r\n", module_file},
        {module, module_file},
        {module + "\n" + other + "\n", module_file},
        {"\n  \nfilename: nonsense\n" + missing + "\n" + folder + "\n" + other + "\n" + module + "\n", other_file},
    };
    for (const auto& c : cases) {
        install_modinfo(c.output);
        // Without this, a message left by an earlier case could satisfy the check below.
        log.records.clear();
        EXPECT_EQ(kernel_module_locator_t().locate("ext4"), c.expected) << c.output;
        EXPECT_EQ(recorded_arguments(), "--filename\next4\n");
        EXPECT_TRUE(log.contains(log_level_t::debug, "      'modinfo --filename ext4' gave path: " + quoted(c.expected)))
            << c.output;
    }
}

TEST_F(kernel_module_locator_test, output_without_an_absolute_existing_file_is_empty)
{
    // Each script exits with 0, so these runs count as successful and are logged as empty output,
    // not as a failed run.
    const std::string cases[] = {
        "",
        "\n\n",
        "lib/modules/ext4.ko\n",
        (dir.path() / "lib/missing.ko").string() + "\n",
        (dir.path() / "lib").string() + "\n",
        "ext4.ko: not found\n",
    };
    for (const auto& output : cases) {
        install_modinfo(output);
        log.records.clear();
        EXPECT_EQ(kernel_module_locator_t().locate("ext4"), boost::filesystem::path()) << output;
        EXPECT_TRUE(log.contains(log_level_t::debug, "      'modinfo --filename ext4' returned empty output")) << output;
    }
    // The part before a NUL names an existing file, the whole line does not.
    install_modinfo("", "printf '" + module_file.string() + "\\000tail\\n'");
    // The path comes from the ending here because its text is a printf format, where \000 becomes
    // a NUL byte. The output argument goes through %s, which leaves such an escape as it is.
    EXPECT_EQ(kernel_module_locator_t().locate("ext4"), boost::filesystem::path());
}

TEST_F(kernel_module_locator_test, a_failing_run_drops_even_a_valid_path)
{
    struct case_t {
        std::string ending;
        std::string code;
    };
    // The last script kills its own shell, and the code expected is the plain signal number 9, not
    // the 137 that a shell would report for it.
    const case_t cases[] = {
        {"exit 1", "1"},
        {"exit 255", "255"},
        {"kill -9 $$", "9"},
    };
    for (const auto& c : cases) {
        // The path is printed before the ending runs, so a valid line is there to be dropped in
        // each case.
        install_modinfo(module_file.string() + "\n", c.ending);
        log.records.clear();
        EXPECT_EQ(kernel_module_locator_t().locate("ext4"), boost::filesystem::path()) << c.ending;
        EXPECT_TRUE(log.contains(log_level_t::debug, "      'modinfo --filename ext4' failed with exit code " + c.code))
            << c.ending;
    }
}

TEST_F(kernel_module_locator_test, missing_modinfo_is_a_warning_and_not_found)
{
    // Only a directory and a file without execute permission carry the name.
    boost::filesystem::create_directories(dir.path() / "empty/modinfo");
    // If this file were run in spite of its mode, it would print a valid path and locate would
    // return it.
    dir.write("bin/modinfo", "#!/bin/sh\nprintf '%s\\n' '" + module_file.string() + "'\n", false);
    EXPECT_EQ(kernel_module_locator_t().locate("ext4"), boost::filesystem::path());
    EXPECT_TRUE(log.contains(log_level_t::warning, "Error locating image for ext4 : Executable modinfo not on PATH"));
}

TEST_F(kernel_module_locator_test, names_that_are_options_or_paths_never_reach_modinfo)
{
    // A working modinfo is in place, so a name that slipped through would return module_file and
    // leave an argument file behind. The accepted name has to come after the loop, because its run
    // creates that file.
    install_modinfo(module_file.string() + "\n");
    // The last name keeps its NUL through the explicit length; cut there, it would be the
    // acceptable "ext4".
    const std::string cases[] = {"", "-", "-v", "--help", "--filename=/etc/passwd", "../../x", "/etc/passwd",
                                 "a/b", std::string("ext4\0x", 6)};
    for (const auto& name : cases) {
        log.records.clear();
        EXPECT_EQ(kernel_module_locator_t().locate(name), boost::filesystem::path()) << name;
        EXPECT_FALSE(boost::filesystem::exists(argv_file())) << name;
        EXPECT_TRUE(log.contains(log_level_t::warning, "Error locating image for " + name + " : not a kernel module name"))
            << name;
    }
    // Dots and dashes inside a name are ordinary module name characters.
    EXPECT_EQ(kernel_module_locator_t().locate("nf-nat.x"), module_file);
    EXPECT_EQ(recorded_arguments(), "--filename\nnf-nat.x\n");
}

/// Stands in for the executor to reach the locator's own error handling.
class throwing_executor_t final : public process::command_executor_t {
public:
    explicit throwing_executor_t(bool standard) : standard_(standard) {}
    boost::process::child execute(const std::string&, const std::vector<std::string>&,
                                  boost::process::ipstream&) const override
    {
        // The two throws reach different handlers: a runtime_error carries a text for the warning,
        // while an int does not derive from std::exception and is caught only by a catch-all.
        if (standard_) {
            throw std::runtime_error("cannot start");
        }
        throw 42;
    }

private:
    bool standard_;
};

// No modinfo script is installed, as the executor passed to the locator throws in its place.
// Neither exception may leave locate, and only the first warning can name a cause.
TEST_F(kernel_module_locator_test, executor_failures_become_warnings)
{
    EXPECT_EQ(kernel_module_locator_t(std::make_unique<throwing_executor_t>(true)).locate("ext4"),
              boost::filesystem::path());
    EXPECT_TRUE(log.contains(log_level_t::warning, "Error locating image for ext4 : cannot start"));
    EXPECT_EQ(kernel_module_locator_t(std::make_unique<throwing_executor_t>(false)).locate("ext4"),
              boost::filesystem::path());
    EXPECT_TRUE(log.contains(log_level_t::warning, "Unexpected error when locating image for ext4"));
}

}
}
