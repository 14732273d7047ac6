// What the program does with a capture's images, debug files and jitdumps, run on whole captures.

#include "compiled_test_image.hpp"
#include "run_program.hpp"
#include "test_support/capture_database_writer.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scoped_environment_variable.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

std::string quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

/// How many times the text occurs in the output.
std::size_t count_of(const std::string& output, const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

class capture_images : public testing::Test {
protected:
    program_result_t run(std::vector<std::string> options) const
    {
        options.push_back("capture");
        return run_program(TRELVIS_PROGRAM, options, scratch.path());
    }

    /// A session that names these images in the images folder.
    void write_session(const std::vector<std::string>& images) const
    {
        std::string xml = R"(<?xml version="1.0"?><session version="1">)";
        for (const std::string& image : images) {
            xml += "<image path=\"" + image + "\"/>";
        }
        capture.write("session.xml", xml + "</session>");
    }

    scratch_directory_t scratch;
    capture_writer_t capture{scratch.path() / "capture"};
    fs::path metadata = capture.root() / "db" / "image-metadata";
};

TEST_F(capture_images, collecting_copies_the_named_images_modules_and_debug_files_and_warns_of_the_rest)
{
    const compiled_test_image_t app = compile_test_image(scratch.path() / "host" / "bin", "libapp.so", "return x * 3;");
    const fs::path module = scratch.write("host/modules/xmod.ko", "module bytes");
    const fs::path text = scratch.write("host/lib/notes.txt", "not an image");
    const fs::path folder = scratch.make_directory("host/lib/folder");
    const fs::path missing = scratch.path() / "host" / "lib" / "missing.so";
    // modinfo on a private PATH: it knows xmod and nothing else.
    scratch.write("tools/modinfo",
                  "#!/bin/sh\nif [ \"$1\" = --filename ] && [ \"$2\" = xmod ]; then echo '" + module.string()
                      + "'; exit 0; fi\nexit 1\n",
                  true);
    const scoped_environment_variable_t path("PATH", (scratch.path() / "tools").string());

    capture.write_captured_xml("perf", "920");
    write_capture_database(capture.root(),
                           {app.image.string(), text.string(), folder.string(), missing.string(), "xmod", "ymod"});

    // The collector's warnings show with --verbose.
    const program_result_t first = run({"--verbose", "--collect-images", "--no-backtrace", "--no-spe"});
    EXPECT_EQ(first.exit_code, 0);
    const fs::path images = capture.root() / "images";
    EXPECT_EQ(contents_of(images / "libapp.so"), contents_of(app.image));
    EXPECT_EQ(contents_of(images / "debug-files" / "libapp.so.debug"), contents_of(app.debug_file));
    EXPECT_EQ(contents_of(images / "xmod.ko"), "module bytes");
    const std::vector<std::string> warnings = {
        "Failed to process " + quoted(text) + " due to ELF/DWARF exception: ",
        "Not a regular file, ignoring path " + quoted(folder) + "\n",
        "Not a regular file, ignoring path " + quoted(missing) + "\n",
        "Could not find image for kernel module ymod\n",
    };
    for (const std::string& warning : warnings) {
        EXPECT_EQ(count_of(first.err, warning), 1u) << warning << "\nin:\n" << first.err;
    }
    std::vector<fs::path> collected;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(images)) {
        collected.push_back(entry.path().lexically_relative(images));
    }
    std::sort(collected.begin(), collected.end());
    EXPECT_EQ(collected, (std::vector<fs::path>{"debug-files", "debug-files/libapp.so.debug", "libapp.so", "xmod.ko"}));

    // A second collection finds every copy already there: each path is reported, nothing is
    // overwritten, even where the host's file changed since.
    const std::time_t long_ago = 1000000000;
    fs::last_write_time(images / "libapp.so", long_ago);
    scratch.write("host/modules/xmod.ko", "other module bytes");
    const program_result_t second = run({"--verbose", "--collect-images", "--no-backtrace", "--no-spe"});
    EXPECT_EQ(second.exit_code, 0);
    for (const std::string& name : {app.image.string(), std::string("xmod")}) {
        EXPECT_EQ(count_of(second.err, "Failed to process " + name + " due to filesystem exception: "), 1u)
            << name << "\nin:\n" << second.err;
    }
    EXPECT_EQ(fs::last_write_time(images / "libapp.so"), long_ago);
    EXPECT_EQ(contents_of(images / "xmod.ko"), "module bytes");
}

TEST_F(capture_images, a_debug_file_named_by_build_id_is_found_and_adding_one_extracts_that_image_again_alone)
{
    const compiled_test_image_t app = compile_test_image(scratch.path() / "host", "libapp.so", "return x * 3;");
    const compiled_test_image_t other = compile_test_image(scratch.path() / "host", "libother.so", "return x + 7;");
    const std::string& id = app.build_id;
    struct case_t {
        std::string name;
    };
    const std::vector<case_t> cases = {
        {id + ".debug"}, {id + ".dbg"}, {id.substr(0, 2) + "/" + id.substr(2) + ".debug"}, {id.substr(2) + ".debug"},
    };
    capture.write_captured_xml("perf", "920");
    capture.write("images/libapp.so", contents_of(app.image));
    capture.write("images/libother.so", contents_of(other.image));
    write_session({"libapp.so", "libother.so"});
    const fs::path app_sources = metadata / "libapp.so" / "sources.xml";
    const fs::path other_functions = metadata / "libother.so" / "functions.bin";
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(capture.root() / "db");
        fs::remove_all(capture.root() / "images" / "debug-files");
        write_capture_database(capture.root());

        // Without a debug file only the stripped image is read: its sources are unknown.
        const program_result_t first = run({"--no-backtrace", "--no-spe"});
        EXPECT_EQ(first.exit_code, 0) << first.err;
        ASSERT_TRUE(fs::is_regular_file(app_sources)) << first.err;
        EXPECT_EQ(contents_of(app_sources).find(app.source_name), std::string::npos);

        const std::time_t long_ago = 1000000000;
        fs::last_write_time(app_sources, long_ago);
        fs::last_write_time(other_functions, long_ago);
        capture.write("images/debug-files/" + c.name, contents_of(app.debug_file));
        const program_result_t second = run({"--no-backtrace", "--no-spe"});
        EXPECT_EQ(second.exit_code, 0) << second.err;
        EXPECT_NE(contents_of(app_sources).find(app.source_name), std::string::npos) << contents_of(app_sources);
        EXPECT_NE(fs::last_write_time(app_sources), long_ago);
        EXPECT_EQ(fs::last_write_time(other_functions), long_ago);
    }
}

TEST_F(capture_images, a_real_node_jitdump_loads_whole_and_a_cut_copy_is_reported_once_while_the_run_goes_on)
{
    if (std::system("node --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "node is not installed (scripts/install-deps.sh installs nodejs), so no runtime can write "
                        "a real jitdump for the capture";
    }
    scratch.write("work/hot.js",
                  "function twice(x) { return x * 2; }\nlet s = 0;\nfor (let i = 0; i < 200000; i++) s += twice(i);\n");
    const std::string command = "cd '" + (scratch.path() / "work").string() + "' && node --perf-prof hot.js";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string dump;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path() / "work")) {
        if (entry.path().extension() == ".dump") {
            dump = contents_of(entry.path());
        }
    }
    // The 40-byte header and more than one record.
    ASSERT_GT(dump.size(), 200u) << "node wrote no jitdump";

    capture.write_captured_xml("perf", "920");
    write_capture_database(capture.root());
    capture.write("jitdumps/whole.dump", dump);
    // Cut inside its last record, as a runtime killed while writing leaves it. Every file of the
    // capture's jitdumps folder is read.
    capture.write("jitdumps/cut.dump", dump.substr(0, dump.size() - 3));

    // The loader names a damaged file at any threshold, and with --verbose as well.
    const program_result_t result = run({"--verbose", "--no-backtrace", "--no-spe"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(count_of(result.err, "Skipping the rest of jitdump file "), 1u) << result.err;
    EXPECT_EQ(count_of(result.err, "Skipping the rest of jitdump file " + quoted(capture.root() / "jitdumps" / "cut.dump")
                                       + ": Error, invalid jitdump record, required data is not present.\n"),
              1u)
        << result.err;
    EXPECT_EQ(result.err.find("Exception"), std::string::npos) << result.err;
}

}
}
