// What the program does with a capture's images, debug files and jitdumps, run on whole captures.

#include "compiled_test_image.hpp"
#include "run_program.hpp"
#include "test_support/capture/perf_workload_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_database_writer.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/folder_snapshot.hpp"
#include "test_support/image_symbols.hpp"
#include "test_support/scoped_environment_variable.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
#include <boost/process/start_dir.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

// Boost streams a path in double quotes and escapes with &. This adds the quotes alone, so the two
// agree for paths that hold neither a quote nor an &.
std::string quoted(const fs::path& path)
{
    return "\"" + path.string() + "\"";
}

/// How many times the text occurs in the output.
std::size_t count_of(const std::string& output, const std::string& text)
{
    std::size_t count = 0;
    // The search goes on behind the whole match, so overlapping matches count once: "aa" occurs
    // once in "aaa". The text must not be empty, or the same position would be found forever.
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

// GoogleTest builds a new fixture object for each test, so no test sees the scratch folder object
// or capture writer of another. The write functions prepare the input, then run() starts the
// program on it.
class capture_images : public testing::Test {
protected:
    // The options are taken by value, so the capture's name is appended to a copy and the caller
    // can use its own list again. The name is relative to the scratch folder that run_program is
    // given.
    program_result_t run(std::vector<std::string> options) const
    {
        options.push_back("capture");
        return run_program(TRELVIS_PROGRAM, options, scratch.path());
    }

    /// A session that names these images in the images folder.
    void write_session(const std::vector<std::string>& images) const
    {
        // The names go into the XML as they are, without escaping, so they must hold no quote,
        // ampersand or angle bracket.
        std::string xml = R"(<?xml version="1.0"?><session version="1">)";
        for (const std::string& image : images) {
            xml += "<image path=\"" + image + "\"/>";
        }
        capture.write("session.xml", xml + "</session>");
    }

    /// The descriptions and one data file in which a process that maps the images is sampled ten
    /// times, at the addresses in turn.
    void write_sampled_process(const std::vector<workload_mapping_t>& mappings,
                               const std::vector<std::uint64_t>& addresses) const
    {
        capture.write_descriptions();
        const std::uint64_t t0 = 1'000'000'000;
        perf_workload_writer_t workload = perf_workload_writer_t::with_context_switches(2);
        const workload_task_t app{100, 100};
        // The first mapping also supplies the path of the process, so there must be at least one.
        workload.running_process(app.pid, mappings.front().path, "app", mappings);
        workload.context_switch(t0 + 100, 0, {0, 0}, app);
        for (std::uint64_t k = 0; k < 10; ++k) {
            // The samples lie at t0 + 1000 to t0 + 10'000, between the switch to the process at t0
            // + 100 and the switch away at t0 + 20'000. Five addresses get two samples each, a
            // single one gets all ten. An empty list would divide by zero.
            workload.sample(t0 + 1000 * (k + 1), 0, app, {}, {addresses[k % addresses.size()]});
        }
        workload.context_switch(t0 + 20'000, 0, app, {0, 0});
        data_file_builder_t file;
        file.frame(summary_frame_at(static_cast<std::int64_t>(t0), 2, 0xd05, "fixture-core"));
        // The workload's frames are taken only after its last event has been added.
        file.frame(workload.attributes_frame());
        file.frame(workload.tasks_frame());
        file.frame(workload.perf_frame());
        capture.write_data_file(0, file);
    }

    // Members are initialised in the order of their declaration: capture needs scratch, and
    // metadata needs capture, so the three must keep this order.
    scratch_directory_t scratch;
    capture_writer_t capture{scratch.path() / "capture"};
    fs::path metadata = capture.root() / "db" / "image-metadata";
};

// The database names one real image, a text file, a folder, a path that does not exist and two
// bare module names. The first run shows what each of them leads to, the second that copies
// already in place are kept.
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
    // From here on PATH is the tools folder alone, so a modinfo of the host cannot answer. The
    // script still works because it gives /bin/sh by its full path and uses nothing but shell
    // built-ins. The image was compiled above, while the usual PATH was in place.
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
    // The first text stops before the reason that the ELF reader gives, which is left open. The
    // others run to the end of their line.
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
    // Directory iteration has no fixed order. The list is compared whole and includes folders, so
    // it also shows that the rejected paths left nothing behind and that no staging folder
    // remains.
    std::sort(collected.begin(), collected.end());
    EXPECT_EQ(collected, (std::vector<fs::path>{"debug-files", "debug-files/libapp.so.debug", "libapp.so", "xmod.ko"}));

    // A second collection finds every copy already there: each path is reported, nothing is
    // overwritten, even where the host's file changed since.
    const std::time_t long_ago = 1000000000;
    // The old time serves as a mark: writing the file again would replace it with the current
    // time. For the module the changed source does the same job, as a new copy would hold the
    // other bytes.
    fs::last_write_time(images / "libapp.so", long_ago);
    scratch.write("host/modules/xmod.ko", "other module bytes");
    const program_result_t second = run({"--verbose", "--collect-images", "--no-backtrace", "--no-spe"});
    EXPECT_EQ(second.exit_code, 0);
    // The image is reported by its full path, the module by the bare name that the database holds.
    for (const std::string& name : {app.image.string(), std::string("xmod")}) {
        EXPECT_EQ(count_of(second.err, "Failed to process " + name + " due to filesystem exception: "), 1u)
            << name << "\nin:\n" << second.err;
    }
    EXPECT_EQ(fs::last_write_time(images / "libapp.so"), long_ago);
    EXPECT_EQ(contents_of(images / "xmod.ko"), "module bytes");
}

/// The output without its progress lines, whose rates, times and order between phases running
/// side by side vary from run to run.
std::string without_progress(const std::string& output)
{
    std::string kept;
    std::size_t end = 0;
    for (std::size_t start = 0; start < output.size(); start = end + 1) {
        // A last line without a newline makes find return npos, which min turns into the output's
        // size. The next start then lies beyond the end and the loop stops.
        end = std::min(output.find('\n', start), output.size());
        const std::string line = output.substr(start, end - start);
        // rfind with position 0 can match only at the start of the line, so these are prefix
        // tests. Lines indented by four spaces are dropped along with the progress lines.
        if (line.rfind("Progress: ", 0) != 0 && line.rfind("    ", 0) != 0) {
            kept += line + '\n';
        }
    }
    return kept;
}

/// Everything below the folder as a snapshot, with the time that each sources.xml records of
/// its image (the time of its copy) left out.
std::map<std::string, std::string> snapshot_but_copy_times(const fs::path& folder)
{
    std::map<std::string, std::string> files = folder_snapshot(folder);
    for (auto& [path, contents] : files) {
        if (fs::path(path).filename() == "sources.xml") {
            const std::size_t at = contents.find(" modified=\"");
            EXPECT_NE(at, std::string::npos) << path;
            // EXPECT_NE records a failure but goes on, so this check is still needed: erasing from
            // npos would throw.
            if (at != std::string::npos) {
                // The attribute's opening text is 11 characters long, so the search for the
                // closing quote starts at the first character of the value. <a modified="12"
                // b="c"> becomes <a b="c">.
                contents.erase(at, contents.find('"', at + 11) + 1 - at);
            }
        }
    }
    return files;
}

// Both modes run on the same capture at the same paths, so whatever names a path can be compared
// as it stands. The serialized run is the reference, and its content is checked at the end, so two
// runs that fail alike do not pass.
TEST_F(capture_images, a_first_run_that_collects_says_and_writes_the_same_with_and_without_serialize)
{
    // Three libraries with their debug files beside them, a second library of one of their
    // names and a file that is no image.
    std::vector<compiled_test_image_t> libraries;
    for (const auto& [name, body] : {std::pair{"liba.so", "return x * 2;"}, std::pair{"libb.so", "return x * 3;"},
                                     std::pair{"libc.so", "return x * 5;"}}) {
        libraries.push_back(compile_test_image(scratch.path() / "host" / "lib", name, body));
    }
    // It shares its file name with the second library, so both would be copied to images/libb.so.
    // It is mapped after that library, and it is the one expected to be reported.
    const compiled_test_image_t again = compile_test_image(scratch.path() / "host" / "other", "libb.so", "return x + 1;");
    const fs::path text = scratch.write("host/lib/notes.so", "not an image");

    // A process that maps them all, sampled in each library.
    std::vector<workload_mapping_t> mappings;
    std::vector<std::uint64_t> addresses;
    for (const fs::path& image : {libraries[0].image, libraries[1].image, libraries[2].image, again.image, text}) {
        // size() is read before the new entry is added, so the mappings start 0x100000 apart:
        // 0x7f0000000000, 0x7f0000100000 and so on. Each address lies 0x10 into its own mapping.
        mappings.push_back({0x7f0000000000 + mappings.size() * 0x100000, 0x1000, 0, image.string()});
        addresses.push_back(mappings.back().start + 0x10);
    }
    write_sampled_process(mappings, addresses);

    struct run_t {
        program_result_t result;
        std::map<std::string, std::string> capture;
        std::map<std::string, std::string> reports;
    };
    const auto run_collecting = [&](bool serialize) {
        // Everything an earlier run wrote has to go, or the second run would find copies and
        // metadata in place and would not be a first run.
        for (const char* written : {"images", "db", "report-new"}) {
            fs::remove_all(capture.root() / written);
        }
        fs::remove_all(scratch.path() / "out");
        // A file of the capture that is no image: processing warns of it.
        capture.write("images/readme.txt", "not an image");
        std::vector<std::string> options = {"--verbose", "--collect-images", "-o", "out"};
        if (serialize) {
            options.push_back("--serialize");
        }
        // The new variable hides the fixture's function of the same name even within its own
        // initialiser, hence the explicit this.
        run_t run {this->run(options), {}, {}};
        for (const char* written : {"images", "db/image-metadata"}) {
            for (auto& [file, contents] : snapshot_but_copy_times(capture.root() / written)) {
                // The folder's name is put before each key, so equal relative paths in the two
                // folders stay separate entries.
                run.capture[std::string(written) + "/" + file] = contents;
            }
        }
        run.reports = folder_snapshot(scratch.path() / "out");
        return run;
    };
    const run_t serialized = run_collecting(true);
    const run_t side_by_side = run_collecting(false);
    EXPECT_EQ(serialized.result.exit_code, 0) << serialized.result.err;
    EXPECT_EQ(without_progress(side_by_side.result.out), without_progress(serialized.result.out));
    // Standard error is compared without any filtering, so the warnings must come in the same
    // order in both modes, not just be the same set.
    EXPECT_EQ(side_by_side.result.err, serialized.result.err);
    EXPECT_EQ(side_by_side.result.exit_code, serialized.result.exit_code);
    EXPECT_EQ(side_by_side.capture, serialized.capture);
    EXPECT_EQ(side_by_side.reports, serialized.reports);

    // What was collected, warned of and analysed.
    for (const compiled_test_image_t& library : libraries) {
        const std::string name = library.image.filename().string();
        EXPECT_EQ(serialized.capture.count("images/" + name), 1u) << name;
        EXPECT_EQ(serialized.capture.count("images/debug-files/" + name + ".debug"), 1u) << name;
        EXPECT_EQ(serialized.capture.count("db/image-metadata/" + name + "/functions.bin"), 1u) << name;
    }
    // The two messages write the path differently: bare for a filesystem error, in double quotes
    // for an ELF error.
    for (const std::string& warning : {"Failed to process " + again.image.string() + " due to filesystem exception: ",
                                       "Failed to process " + quoted(text) + " due to ELF/DWARF exception: "}) {
        EXPECT_EQ(count_of(serialized.result.err, warning), 1u) << warning << "\nin:\n" << serialized.result.err;
    }
    // Processing's lines come after collection's.
    const std::size_t processing = serialized.result.err.find("WARNING: Failed to process \"readme.txt\" due to ELF/DWARF");
    EXPECT_NE(processing, std::string::npos) << serialized.result.err;
    // This compares the last copy message with the first processing warning. Without any copy
    // message rfind returns npos, the largest value, and the check fails too.
    EXPECT_LT(serialized.result.err.rfind("Successfully copied"), processing) << serialized.result.err;
}

TEST_F(capture_images, a_debug_file_named_by_build_id_is_found_and_adding_one_extracts_that_image_again_alone)
{
    const compiled_test_image_t app = compile_test_image(scratch.path() / "host", "libapp.so", "return x * 3;");
    const compiled_test_image_t other = compile_test_image(scratch.path() / "host", "libother.so", "return x + 7;");
    const std::string& id = app.build_id;
    struct case_t {
        std::string name;
    };
    // For an id of abcdef the names are abcdef.debug, abcdef.dbg, ab/cdef.debug and cdef.debug.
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
        // The images stay, but metadata and debug files of the previous case would let this one
        // pass without its own debug file being found.
        fs::remove_all(capture.root() / "db");
        fs::remove_all(capture.root() / "images" / "debug-files");
        write_capture_database(capture.root());

        // Without a debug file only the stripped image is read: its sources are unknown.
        const program_result_t first = run({"--no-backtrace", "--no-spe"});
        EXPECT_EQ(first.exit_code, 0) << first.err;
        // An assertion, because the steps below read this file and set its time.
        ASSERT_TRUE(fs::is_regular_file(app_sources)) << first.err;
        EXPECT_EQ(contents_of(app_sources).find(app.source_name), std::string::npos);

        const std::time_t long_ago = 1000000000;
        // Both times are set back as marks. After the second run the mark must be gone from the
        // image that gained a debug file and still be there on the other, which shows that only
        // the first was extracted again.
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
    // The shell returns a nonzero status when it cannot find node, so a machine without it skips
    // the test before anything is written.
    if (std::system("node --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "node is not installed (scripts/install-deps.sh installs nodejs), so no runtime can write "
                        "a real jitdump for the capture";
    }
    scratch.write("work/hot.js",
                  "function twice(x) { return x * 2; }\nlet s = 0;\nfor (let i = 0; i < 200000; i++) s += twice(i);\n");
    // Node writes its jitdump into the current folder, so the command changes to the work folder
    // first.
    const std::string command = "cd '" + (scratch.path() / "work").string() + "' && node --perf-prof hot.js";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string dump;
    // The file's name contains the process id of node, which is not known here, so it is found by
    // its extension.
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
    // The count over all files shows that whole.dump is not reported. The next check ties the one
    // message to cut.dump and its reason.
    EXPECT_EQ(count_of(result.err, "Skipping the rest of jitdump file "), 1u) << result.err;
    EXPECT_EQ(count_of(result.err, "Skipping the rest of jitdump file " + quoted(capture.root() / "jitdumps" / "cut.dump")
                                       + ": Error, invalid jitdump record, required data is not present.\n"),
              1u)
        << result.err;
    EXPECT_EQ(result.err.find("Exception"), std::string::npos) << result.err;
}

/// A path of the capture's executable paths that cannot be collected, and what a default run
/// says of it.
struct uncollectable_t {
    // This becomes the last part of the test's name, so it must be unique among the cases and hold
    // only letters, digits and underscores.
    std::string kind;
    /// Makes the path below the folder.
    std::function<fs::path(const fs::path& folder)> make;
    /// The line that names it, given the path.
    std::function<std::string(const fs::path& path)> line;
};

// GoogleTest prints a parameter with this operator when a test fails, and would otherwise show its
// raw bytes. It is found through the type's namespace, so it has to stay in the same one.
std::ostream& operator<<(std::ostream& out, const uncollectable_t& c)
{
    return out << c.kind;
}

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in a
// second testing::Test base.
class uncollectable_image : public capture_images, public testing::WithParamInterface<uncollectable_t> {};

TEST_P(uncollectable_image, is_named_on_standard_error_by_a_default_run_that_collects)
{
    const fs::path path = GetParam().make(scratch.make_directory("host"));
    capture.write_captured_xml("perf", "920");
    write_capture_database(capture.root(), {path.string()});

    // There is no --verbose here, unlike in the other collecting test, as these lines must show by
    // default.
    const program_result_t result = run({"--collect-images", "--no-backtrace", "--no-spe"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(count_of(result.err, GetParam().line(path)), 1u) << result.err;
    EXPECT_FALSE(fs::exists(capture.root() / "images" / path.filename()));
}

std::string not_a_regular_file(const fs::path& path)
{
    return "Not a regular file, ignoring path " + quoted(path) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    capture_images, uncollectable_image,
    testing::Values(
        uncollectable_t {"a_directory",
                         [](const fs::path& folder) {
                             fs::create_directories(folder / "lib.so");
                             return folder / "lib.so";
                         },
                         not_a_regular_file},
        uncollectable_t {"a_fifo",
                         [](const fs::path& folder) {
                             // Opening a fifo for reading blocks until a writer appears, so a run
                             // that tried to read this one would hang. EXPECT_TRUE is used because
                             // ASSERT_TRUE returns without a value, which a function that returns
                             // a path does not allow.
                             EXPECT_TRUE(make_fifo(folder / "lib.so"));
                             return folder / "lib.so";
                         },
                         not_a_regular_file},
        uncollectable_t {"a_link_loop",
                         [](const fs::path& folder) {
                             // The link points to itself. Creating it works, as a link's target
                             // need not exist, but resolving it fails.
                             fs::create_symlink(folder / "lib.so", folder / "lib.so");
                             return folder / "lib.so";
                         },
                         [](const fs::path& path) {
                             // The path appears twice, bare in the program's part of the message
                             // and in quotes where Boost adds it to the error.
                             return "Failed to process " + path.string()
                                    + " due to filesystem exception: boost::filesystem::status: Too many levels of symbolic links: "
                                    + quoted(path) + "\n";
                         }},
        uncollectable_t {"missing", [](const fs::path& folder) { return folder / "lib.so"; }, not_a_regular_file}),
    [](const testing::TestParamInfo<uncollectable_t>& info) { return info.param.kind; });

/// Appends bytes to the file until it holds size bytes: trailing bytes an ELF image never reads,
/// that make its copy take long enough to be stopped.
void pad_to(const fs::path& file, std::uintmax_t size)
{
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) {
        // The cast keeps the low eight bits. As 131 is odd, they run through all 256 values before
        // they repeat: 7, 138, 13 and so on.
        block[i] = static_cast<char>(i * 131 + 7);
    }
    fs::ofstream out(file, std::ios::binary | std::ios::app);
    // The size is read once, before anything is written. The last block is cut to fit: a file of
    // 100 bytes padded to 64 MiB gets 63 full blocks and one that is 100 bytes short. A file
    // already that large is left alone.
    for (std::uintmax_t at = fs::file_size(file); at < size; at += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(block.size(), size - at)));
    }
}

/// Whether the two files hold the same bytes; read in blocks, as the files compared are large.
bool same_bytes(const fs::path& a, const fs::path& b)
{
    fs::ifstream in_a(a, std::ios::binary);
    fs::ifstream in_b(b, std::ios::binary);
    std::string block_a(1 << 20, '\0');
    std::string block_b(block_a.size(), '\0');
    // The last read comes up short, which sets both eof and fail and ends the loop, but gcount
    // still gives the bytes to compare in that round. Files of different length differ in gcount.
    while (in_a && in_b) {
        in_a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
        in_b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
        if (in_a.gcount() != in_b.gcount() || block_a.compare(0, static_cast<std::size_t>(in_a.gcount()), block_b, 0,
                                                               static_cast<std::size_t>(in_b.gcount())) != 0) {
            return false;
        }
    }
    // A file that cannot be opened never enters the loop and has not reached eof, so the result is
    // false and not an empty match.
    return in_a.eof() && in_b.eof();
}

/// Whether a file lies in the folder.
bool holds_a_file(const fs::path& folder)
{
    boost::system::error_code ec;
    // Any entry counts, whatever its type. Errors go to ec, so a folder that does not exist gives
    // false instead of an exception. That matters while polling, when the program may create or
    // remove the folder at any moment.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        return true;
    }
    return false;
}

// An undisturbed run supplies the expected reports. Each case then kills a run at a chosen moment,
// checks what it left, runs the program again on the same folder and compares the reports with the
// expected ones.
TEST_F(capture_images, a_run_killed_while_it_copies_leaves_no_cut_copy_and_the_next_run_writes_what_an_undisturbed_one_does)
{
    // A library whose one local function only its debug file names, padded to sizes whose copies
    // take long enough to be stopped part way.
    const fs::path host = scratch.make_directory("host");
    scratch.write("host/big.c", "static __attribute__((noinline)) int hidden_step(int x) { return x * 7 + 1; }\n"
                                "int fixture_function(int x) { return hidden_step(x) + 2; }\n");
    const fs::path image = host / "libbig.so";
    const fs::path debug_file = host / "libbig.so.debug";
    const std::string in_host = "cd '" + host.string() + "' && ";
    ASSERT_EQ(std::system((in_host + "gcc -shared -fPIC -g -O1 -Wl,--build-id -o libbig.so big.c").c_str()), 0);
    // The offset has to be read before the strip below removes the symbol table: a static function
    // is not among the dynamic symbols that stay.
    const std::uint64_t hidden = image_symbols_t(image).file_offset("hidden_step");
    // The debug file is taken from the image before it is stripped, and it must exist before
    // objcopy can add the link to it, so the three commands keep this order.
    ASSERT_EQ(std::system((in_host + "objcopy --only-keep-debug libbig.so libbig.so.debug && strip --strip-all libbig.so"
                                     " && objcopy --add-gnu-debuglink=libbig.so.debug libbig.so")
                              .c_str()),
              0);
    // Padding comes after strip and objcopy because those write the image anew. Both files end up
    // at 64 MiB.
    pad_to(image, 64u << 20);
    pad_to(debug_file, 64u << 20);

    const workload_mapping_t mapping{0x7f0000000000, 0x100000, 0, image.string()};
    // With the start of the file mapped at mapping.start, every sample falls two bytes into
    // hidden_step.
    write_sampled_process({mapping}, {mapping.start + hidden + 2});

    // Only plain files directly in the capture are copied, as copy_file does not take folders. The
    // program is run on copies alone, so the source never gains an images or db folder.
    const auto copy_of_capture = [&](const std::string& name) {
        const fs::path copy = scratch.path() / name;
        fs::create_directories(copy);
        for (const fs::directory_entry& entry : fs::directory_iterator(capture.root())) {
            fs::copy_file(entry.path(), copy / entry.path().filename());
        }
        return copy;
    };
    const auto collecting = [&](const fs::path& root, const std::string& out) {
        return std::vector<std::string>{"--collect-images", "--no-spe", "-o", (scratch.path() / out).string(), root.string()};
    };
    const fs::path undisturbed = copy_of_capture("undisturbed");
    const program_result_t reference = run_program(TRELVIS_PROGRAM, collecting(undisturbed, "reference"), scratch.path());
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    const std::map<std::string, std::string> expected = folder_snapshot(scratch.path() / "reference");
    // Only the debug file holds this name, so its presence shows that the reference really used
    // it. Without that, equal reports would say little about the debug file's copy.
    ASSERT_NE(expected.at("functions-undisturbed-bt.csv").find("hidden_step"), std::string::npos)
        << expected.at("functions-undisturbed-bt.csv");

    // Stopped while the image is copied, and once it is placed while its debug file is.
    struct case_t {
        std::string name;
        std::function<bool(const fs::path& images)> stop_now;
    };
    const std::vector<case_t> cases = {
        {"image", [](const fs::path& images) { return !fs::exists(images / "libbig.so") && holds_a_file(images / ".trelvis-incoming"); }},
        {"debug-file",
         [](const fs::path& images) { return fs::exists(images / "libbig.so") && holds_a_file(images / ".trelvis-incoming"); }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = scratch.path() / ("killed-" + c.name);
        const fs::path images = root / "images";
        const fs::path out = scratch.path() / ("out-" + c.name);
        // A busy machine may let a copy end before the run is seen copying, or before it is
        // stopped: the run is paused, looked at again and only then killed, else tried afresh.
        bool stopped = false;
        for (int attempt = 0; attempt < 8 && !stopped; ++attempt) {
            // Each attempt starts from a fresh copy, as an earlier one may have finished and left
            // complete images behind.
            fs::remove_all(root);
            fs::remove_all(out);
            copy_of_capture(root.filename().string());
            boost::process::child child(TRELVIS_PROGRAM, boost::process::args(collecting(root, out.filename().string())),
                                        boost::process::std_in < boost::process::null,
                                        boost::process::std_out > boost::process::null,
                                        boost::process::std_err > boost::process::null,
                                        boost::process::start_dir(scratch.path()));
            while (child.running()) {
                if (c.stop_now(images)) {
                    ::kill(child.id(), SIGSTOP);
                    // A stopped process's state settles once the signal is taken.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    // While the process is paused its files cannot change, so what this second
                    // look sees is what the kill leaves. SIGKILL ends a stopped process as well,
                    // so it need not be resumed.
                    stopped = c.stop_now(images);
                    ::kill(child.id(), SIGKILL);
                    break;
                }
                // The pause is short compared with copying 64 MiB, so the staging is likely to be
                // seen.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            // Waiting reaps the child and makes sure it is gone before its files are checked or
            // removed. If it ended by itself, stopped is still false and the next attempt follows.
            child.wait();
        }
        ASSERT_TRUE(stopped) << "no run could be stopped while it copied";
        // What it left: a staged copy, and nothing under a final name that differs from its source.
        EXPECT_TRUE(holds_a_file(images / ".trelvis-incoming"));
        // The image is in place only in the second case. In both cases the debug file must not
        // have its final name yet.
        if (fs::exists(images / "libbig.so")) {
            EXPECT_TRUE(same_bytes(images / "libbig.so", image));
        }
        EXPECT_FALSE(fs::exists(images / "debug-files" / "libbig.so.debug"));

        // This run starts on the killed run's folder as it is, with the staged leftover still
        // inside, and has to clear that away itself.
        const program_result_t again = run_program(TRELVIS_PROGRAM, collecting(root, "out-" + c.name), scratch.path());
        EXPECT_EQ(again.exit_code, 0) << again.err;
        EXPECT_EQ(again.err.find("ELF/DWARF exception"), std::string::npos) << again.err;
        EXPECT_FALSE(fs::exists(images / ".trelvis-incoming"));
        EXPECT_TRUE(same_bytes(images / "libbig.so", image));
        EXPECT_TRUE(same_bytes(images / "debug-files" / "libbig.so.debug", debug_file));
        std::map<std::string, std::string> written;
        for (const auto& [file_name, contents] : folder_snapshot(out)) {
            // The files are named after their capture.
            const std::string capture_name = "killed-" + c.name;
            std::string name = file_name;
            // functions-killed-image-bt.csv becomes functions-undisturbed-bt.csv. A file name
            // without the capture's name would make replace throw. The contents are compared
            // unchanged.
            name.replace(name.find(capture_name), capture_name.size(), "undisturbed");
            written[name] = contents;
        }
        EXPECT_EQ(written, expected);
        // The two copies in each capture take 128 MiB, so they are removed before the next case
        // starts.
        fs::remove_all(root);
        fs::remove_all(out);
    }
}

}
}
