#include "test_support/capture_database_writer.hpp"
#include "test_support/capture_writer.hpp"
#include "run_program.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/regex.hpp>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

namespace corvane::test {
namespace {

/// The text as a regular expression that matches only itself.
std::string escaped(const std::string& text)
{
    return boost::regex_replace(text, boost::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\\$&)");
}

/// The line of a failed assertion raised in any source file, at any line.
std::string assertion_pattern(const std::string& message)
{
    return "Exception -- " + escaped(message) + " @ [^ ]+\\.cpp:[0-9]+\n";
}

int tinyxml_error_of(const std::string& xml)
{
    tinyxml2::XMLDocument document;
    return static_cast<int>(document.Parse(xml.c_str()));
}

class trelvis_capture : public testing::Test {
protected:
    /// Runs the program on the capture folder "capture" with the options before it.
    program_result_t run(std::vector<std::string> options) const
    {
        options.push_back("capture");
        return run_program(TRELVIS_PROGRAM, options, dir_.path());
    }

    void expect_error_output(const std::vector<std::string>& options, const std::string& pattern) const
    {
        const program_result_t result = run(options);
        EXPECT_TRUE(boost::regex_match(result.err, boost::regex(pattern)))
            << "standard error:\n" << result.err << "expected the pattern:\n" << pattern;
        EXPECT_EQ(result.exit_code, 0);
    }

    scratch_directory_t dir_;
    capture_writer_t capture_{dir_.path() / "capture"};
};

TEST_F(trelvis_capture, recognises_supported_protocol_versions_only)
{
    struct case_t {
        std::string type;
        std::string protocol;
        bool supported;
    };
    const std::vector<case_t> cases = {
        {"perf", "920", true},  {"perf", "-930", true}, {"perf", "811", true}, {"perf", "930", false},
        {"perf", "810", false}, {"perf", "0", false},   {"other", "920", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.type + " " + c.protocol);
        capture_.write_captured_xml(c.type, c.protocol);
        expect_error_output({}, c.supported ? "Invalid db metadata\n"
                                            : assertion_pattern("Invalid capture_formats_t"));
    }
}

TEST_F(trelvis_capture, reports_unreadable_capture_descriptions_and_goes_on)
{
    const std::string truncated = R"(<?xml version="1.0" encoding="UTF-8"?><captured version="1" type="perf")";
    capture_.write("captured.xml", truncated);
    expect_error_output({}, escaped("Exception -- captured.xml could not be parsed. XMLError="
                                    + std::to_string(tinyxml_error_of(truncated)) + ": Invalid captured.xml contents\n"));

    capture_.write_captured_xml("perf", "920");
    capture_.write("session.xml", R"(<?xml version="1.0"?><session version="3"/>)");
    expect_error_output({"--verbose"}, escaped("Analyzing capture\nException -- the version is invalid: "
                                               "Invalid session.xml contents\n"));
}

TEST_F(trelvis_capture, a_capture_without_database_ends_without_result_and_keeps_its_db_folder)
{
    capture_.write_captured_xml("perf", "920");
    // A db folder this build cannot replace is left as the user gave it, even with --clean.
    capture_.write("db/index.db", "not a database");
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--clean"}}) {
        const program_result_t result = run(options);
        EXPECT_EQ(result.err, "Invalid db metadata\n");
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(boost::filesystem::is_regular_file(capture_.root() / "db" / "index.db"));
    }
    expect_error_output({"--verbose"}, "Analyzing capture\n"
                                       "No usable capture database, and database generation is not available in "
                                       "this build\nInvalid db metadata\nAnalysis Finished\n");
}

TEST_F(trelvis_capture, a_valid_database_is_reused_and_missing_phases_fail_the_capture)
{
    capture_.write_captured_xml("perf", "920");
    write_capture_database(capture_.root(), {"/bin/app"}, {{"", "_stext", 0x1000, 'T'}});
    const program_result_t result = run({"--verbose"});
    // Reuse ends generation at once; its monitor shows the zero run time.
    EXPECT_NE(result.out.find("    Total run time: 0.000000000\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "Analyzing capture\nException -- Image processing is not available in this build\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(boost::filesystem::is_regular_file(capture_.root() / "db" / "state.xml"));

    // A reused database whose kernel symbols file is missing is not a complete database.
    boost::filesystem::remove(capture_.root() / "db" / "kernel-symbols.xml");
    // The file is named on a line of its own before the reader's text.
    expect_error_output({}, "Error while reading \"[^\"]+/db/kernel-symbols\\.xml\"\n"
                                + escaped("Exception -- Could not load kernel symbols metadata: Invalid db metadata file\n"));
}

TEST(trelvis_example_capture, is_recognised_and_ends_without_database)
{
    const boost::filesystem::path example = boost::filesystem::path(TRELVIS_EXAMPLES_DIR) / "capture";
    const program_result_t result = run_program(TRELVIS_PROGRAM, {example.string()}, example);
    EXPECT_EQ(result.err, "Invalid db metadata\n");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_FALSE(boost::filesystem::exists(example / "db"));
}

}
}
