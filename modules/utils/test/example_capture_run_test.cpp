/*
 * Runs the program as a separate process on copies of the example capture and checks its exit
 * code, its error output, its printed tables and the CSV files it leaves. The fixture puts a new
 * copy into a scratch folder for each test, and relative arguments such as "out" end up inside
 * that folder, where the tests read the results back. CSV rows are reduced to sets of labels, so
 * the comparisons ignore row order, counts and repeated rows. The last test needs a file system it
 * can fill up, so it mounts a small tmpfs inside the scratch folder and is skipped where that is
 * not possible.
 */
#include "csv_reader.hpp"
#include "run_program.hpp"
#include "test_support/example_capture.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

/// The labels of a CSV row after its uid: image, symbol and inlined-from in the functions file,
/// the call path's image and symbol (at their depth) in the call-paths file.
std::set<std::vector<std::string>> labels_after_uid(const fs::path& file)
{
    const std::vector<std::vector<std::string>> records = read_csv(contents_of(file));
    std::set<std::vector<std::string>> labels;
    if (records.empty()) {
        return labels;
    }
    // Without a "uid" column this becomes the header's length, so rows no longer than the header
    // are skipped below and the result is an empty set.
    const std::size_t uid = static_cast<std::size_t>(
        std::find(records[0].begin(), records[0].end(), "uid") - records[0].begin());
    for (std::size_t r = 1; r < records.size(); ++r) {
        if (records[r].size() <= uid + 1) {
            continue; // a thread line
        }
        std::vector<std::string> row;
        for (std::size_t i = uid + 1; i < records[r].size(); ++i) {
            // Empty cells are dropped only before the first filled one, which removes the
            // indentation of a call path's depth: "", "", "example-app", "run_work" becomes
            // {"example-app", "run_work"}. Later empty cells stay, which is why a function that
            // was not inlined is expected with a trailing "".
            if (!row.empty() || !records[r][i].empty()) {
                row.push_back(records[r][i]);
            }
        }
        // Rows with equal labels, such as one symbol seen under several threads or call paths,
        // collapse into one entry.
        labels.insert(row);
    }
    return labels;
}

/// The program run on copies of the example capture in a scratch folder.
class example_capture_run : public testing::Test {
protected:
    example_capture_run() { copy_example_capture(scratch_ / "capture"); }

    program_result_t run(const std::vector<std::string>& arguments) const
    {
        return run_program(TRELVIS_PROGRAM, arguments, scratch_.path());
    }

    scratch_directory_t scratch_;
};

TEST_F(example_capture_run, names_the_functions_of_its_images_the_kernel_and_the_jitted_code)
{
    const program_result_t result = run({"--print-results", "-o", "out", "capture"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    for (const char* line : {"[bt]: Hot functions", "[bt]: Callpaths", "[spe]: Hot functions",
                             "| example-app          | checksum\n", "| libexample.so        | scale\n", "| kernel               | example_schedule\n",
                             "| <jitted-code>        | example_script_loop\n", "> example-app                | run_work\n"}) {
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }

    const std::set<std::vector<std::string>> functions = labels_after_uid(scratch_ / "out" / "functions-capture-bt.csv");
    // Compares the whole set, so an extra function fails the test just as a missing one does.
    EXPECT_EQ(functions, (std::set<std::vector<std::string>>{
                             {"example-app", "checksum", ""},
                             {"libexample.so", "scale", ""},
                             {"kernel", "example_schedule", ""},
                             {"<jitted-code>", "example_script_loop", ""},
                             {"example-tool", "<Unknown code in example-tool>", ""},
                         }));
    // SPE sampled the main thread and the worker.
    EXPECT_EQ(labels_after_uid(scratch_ / "out" / "functions-capture-spe.csv"),
              (std::set<std::vector<std::string>>{
                  {"example-app", "checksum", ""}, {"example-app", "worker_loop", ""}, {"libexample.so", "scale", ""}}));
    // Every frame of the program's call chains lies in a function of its images.
    const std::set<std::vector<std::string>> call_paths = labels_after_uid(scratch_ / "out" / "callpaths-capture-bt.csv");
    for (const char* symbol : {"_start", "main", "run_work", "checksum", "example_schedule", "thread_start",
                               "worker_loop", "example_script_loop"}) {
        const bool found = std::any_of(call_paths.begin(), call_paths.end(),
                                       [&](const std::vector<std::string>& row) { return row.size() >= 2 && row[1] == symbol; });
        EXPECT_TRUE(found) << symbol;
    }
    EXPECT_TRUE(call_paths.count({"libexample.so", "example_library_work", ""})) << "the library's caller of scale";
    for (const std::vector<std::string>& row : call_paths) {
        // Ends the test on a short row, because the next line reads row[1].
        ASSERT_GE(row.size(), 2u);
        EXPECT_TRUE(row[1] != "<Unknown code in example-app>") << "an unresolved frame of the program";
    }

    // The inlined step of checksum gets a row of its own with --use-inlines.
    const program_result_t inlines = run({"--use-inlines", "-o", "inlines", "capture"});
    EXPECT_EQ(inlines.exit_code, 0);
    EXPECT_TRUE(labels_after_uid(scratch_ / "inlines" / "functions-capture-bt.csv")
                    .count({"example-app", "checksum", "checksum_step"}));
}

TEST_F(example_capture_run, ends_with_status_1_when_a_capture_failed)
{
    scratch_.write("file", "not a folder");
    // The text after the colon depends on the path and the system's error, so the pattern accepts
    // anything up to the end of the line.
    const std::string create_directory_error = "Exception -- boost::filesystem::create_directory: [^\n]+\n";
    struct case_t {
        const char* name;
        std::vector<std::string> arguments;
        std::string err;
        int exit_code;
    };
    // The bad path stands once after and once before the good capture, so a success that comes
    // later must not reset the status to 1's opposite, 0. The cases share one scratch folder:
    // "out" already exists from the first case when the next ones run.
    const std::vector<case_t> cases = {
        {"the example", {"-o", "out", "capture"}, "", 0},
        {"a missing capture after it", {"-o", "out", "capture", "missing"}, "Invalid path \"missing\"\n", 1},
        {"a data file before it", {"-o", "out", "capture/0000000000", "capture"}, "Invalid path \"capture/0000000000\"\n", 1},
        {"a regular file as the output directory", {"-o", "file", "capture"}, create_directory_error, 1},
        {"an output directory without its parent", {"-o", "a/b/c", "capture"}, create_directory_error, 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const program_result_t result = run(c.arguments);
        // The expected text is a regular expression that must match the whole error output, so the
        // empty pattern of the first case accepts only empty output.
        EXPECT_TRUE(boost::regex_match(result.err, boost::regex(c.err))) << result.err;
        EXPECT_EQ(result.exit_code, c.exit_code);
    }
}

TEST_F(example_capture_run, lists_the_images_it_depends_on_at_any_threshold)
{
    const program_result_t result = run({"--list-images", "--no-output", "capture"});
    // The list arrives on the error stream and is compared exactly, including its order.
    EXPECT_EQ(result.err, "Capture depends on /usr/bin/example-app\nCapture depends on /usr/bin/example-tool\n"
                          "Capture depends on /usr/lib/libexample.so\n");
    EXPECT_EQ(result.exit_code, 0);
}

TEST_F(example_capture_run, warns_at_any_threshold_when_a_capture_replaces_the_files_of_another_of_its_name)
{
    // Both folder names lose their extension in the output names, so "a.zqc" and "a.old" both
    // produce functions-a-bt.csv and the other three files.
    copy_example_capture(scratch_ / "a.zqc");
    copy_example_capture(scratch_ / "a.old");
    const program_result_t result = run({"-o", "out", "a.zqc", "a.old"});
    const std::string out = (scratch_ / "out").string();
    std::string replaced;
    for (const char* file : {"functions-a-bt", "callpaths-a-bt", "functions-a-spe", "callpaths-a-spe"}) {
        replaced += "Replacing output file \"" + out + "/" + file + ".csv\" written earlier in this run\n";
    }
    EXPECT_EQ(result.err, replaced);
    // Replacing the files is only reported; it does not turn the run into a failure.
    EXPECT_EQ(result.exit_code, 0);
}

/// A file system of a few pages mounted for one test and unmounted afterwards.
class small_file_system_t {
public:
    explicit small_file_system_t(const fs::path& folder) : folder_(folder)
    {
        // Throws if the folder cannot be created; the destructor then does not run, and nothing
        // has been mounted yet.
        fs::create_directory(folder_);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
        // Reads errno directly after the mount, before another call can overwrite it.
        error_ = mounted_ ? "" : std::strerror(errno);
    }
    ~small_file_system_t()
    {
        // A lazy unmount detaches the folder even while something still holds it open. As a local
        // of the test body, the object goes before the fixture's scratch_ is destroyed.
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same folder a second time.
    small_file_system_t(const small_file_system_t&) = delete;
    small_file_system_t& operator=(const small_file_system_t&) = delete;

    bool mounted() const noexcept { return mounted_; }
    const std::string& error() const noexcept { return error_; }

    /// Takes up every free block with one file.
    void fill(const std::string& name) const
    {
        // Call this only when mounted() is true: otherwise the folder lies on the ordinary disk,
        // and the loop would go on until that is full.
        std::ofstream filler((folder_ / name).string(), std::ios::binary);
        const std::string block(4096, 'x');
        // Flushing after each block makes a lack of space show up at once instead of staying
        // hidden in the stream's buffer. With 64 KiB in total, the loop ends after at most 16
        // blocks of 4096 bytes.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }

private:
    fs::path folder_;
    bool mounted_ = false;
    std::string error_;
};

TEST_F(example_capture_run, a_full_disk_fails_the_capture_and_leaves_earlier_csv_files_as_they_were)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system to fill needs root";
    }
    const small_file_system_t disk(scratch_ / "disk");
    // Being root is not always enough, for example in a container without the right to mount, so
    // the result is checked as well.
    if (!disk.mounted()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
    }
    // Has to be written before the disk is filled, as there is no room afterwards. It bears the
    // name of one of the four files the run wants to write, so opening that file for writing in
    // place would already destroy its text.
    const fs::path earlier = scratch_.write("disk/callpaths-capture-bt.csv", "from an earlier run\n");
    disk.fill("filler");

    const program_result_t result = run({"-o", "disk", "capture"});
    const std::string folder = (scratch_ / "disk").string();
    std::string not_written;
    // One message per file is expected: the run tries the remaining files after the first one
    // fails.
    for (const char* file : {"functions-capture-bt", "callpaths-capture-bt", "functions-capture-spe", "callpaths-capture-spe"}) {
        not_written += "Could not write output file \"" + folder + "/" + file + ".csv\": No space left on device\n";
    }
    EXPECT_EQ(result.err, not_written);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(contents_of(earlier), "from an earlier run\n");
    // Neither a cut file under the final name nor a temporary one is left.
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch_ / "disk")) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"callpaths-capture-bt.csv", "filler"}));
}

}
}
