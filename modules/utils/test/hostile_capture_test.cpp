/*
 * Runs the program on captures holding links, FIFOs, missing files or a held lock, and checks that
 * it stays inside the capture and reports what it found. The usual course is to build a capture in
 * the scratch folder, take a snapshot of what must not change, run the program under a time limit,
 * and compare snapshots and messages. Other tests compare the CSV files of several runs, started
 * together or on storage made read-only in between.
 */
#include "run_program.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/example_capture.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/folder_snapshot.hpp"
#include "test_support/report_capture_writer.hpp"
#include "test_support/scratch_directory.hpp"

#include "captures/capture_lock.hpp"
#include "core/filesystem/real_folder.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

// Counts matches that do not overlap, as the search goes on behind each match: "aa" occurs once in
// "aaa". The part must not be empty, or the search would find the same position forever.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

/// The program under a time limit: a run blocked on a FIFO fails the test instead of hanging it.
program_result_t run_trelvis(std::vector<std::string> arguments, const fs::path& working_directory)
{
    // The limit is in seconds. When it expires, timeout exits with 124, which fails every check
    // for exit code 0 or 1.
    arguments.insert(arguments.begin(), {"120", TRELVIS_PROGRAM});
    return run_program("/usr/bin/timeout", arguments, working_directory);
}

/// The CSV files of a folder by name.
std::map<std::string, std::string> csv_files(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".csv") {
            files[entry.path().filename().string()] = contents_of(entry.path());
        }
    }
    return files;
}

/// A capture whose database is complete, with backtrace samples in /bin/true and that program as
/// its image, so that a run writes image metadata, a report database and CSV files.
void write_reported_capture(const fs::path& root)
{
    capture_writer_t capture(root);
    capture.write_captured_xml("perf", "920");
    // The image path "true" is relative to the images folder and matches the file written next.
    // The same name appears again as the folder below db/image-metadata.
    capture.write("session.xml", R"(<?xml version="1.0"?><session version="1"><image path="true"/></session>)");
    capture.write("images/true", contents_of("/bin/true"));
    report_capture_writer_t database(root);
    // The value returned for the path goes into the chain of each sample, which ties the samples
    // to this program.
    const auto program = database.path("/bin/true");
    database.process(100, 0, 100, "app");
    database.thread(100, 1, 100, "app");
    for (std::int64_t time : {1000, 2000, 3000}) {
        capture_sample_t sample;
        sample.time = time;
        sample.utid = 1;
        sample.chain = {{0x1000, static_cast<std::int64_t>(program)}};
        database.sample(sample);
    }
    database.write();
}

class hostile_capture : public testing::Test {
protected:
    // This and outside() only name a path. Each test creates what it needs there, as siblings in
    // the scratch folder, so that the outside folder is never part of the capture.
    fs::path capture() const { return dir_.path() / "capture"; }
    fs::path outside() const { return dir_.path() / "outside"; }

    // GoogleTest makes a new fixture object for each test, so tests do not see each other's
    // folders. Cases looped over within one test do share it and have to clear up themselves.
    scratch_directory_t dir_;
};

// Each case rebuilds both folders, puts its entries in place, records the outside folder and runs
// the program. The outside folder must be the same afterwards, and the run must still succeed and
// write its results.
TEST_F(hostile_capture, links_and_fifos_in_the_capture_never_make_a_run_touch_anything_outside_it)
{
    const std::vector<std::string> metadata_files = {"functions.bin.partial", "inlines.xml", "sources.xml"};
    struct case_t {
        std::string name;
        std::vector<std::string> options;
        /// Makes the hostile entries of the capture, given the outside folder.
        std::function<void(const fs::path& capture, const fs::path& outside)> make;
        /// The one warning the run gives, or empty for none.
        std::function<std::string(const fs::path& capture)> warning;
    };
    const auto link_to_outside = [](const std::string& relative) {
        // The path is captured by value because the returned function is called long after this
        // parameter is gone.
        return [relative](const fs::path& capture, const fs::path& outside) {
            (void)fs::remove_all(capture / relative);
            // Creating a link needs its parent folder, which may not be there yet, such as
            // report-new for "report-new/samples".
            fs::create_directories((capture / relative).parent_path());
            fs::create_directory_symlink(outside, capture / relative);
        };
    };
    const auto replaced = [](const std::string& relative) {
        return [relative](const fs::path& capture) { return filesystem::replaced_folder_warning(capture / relative); };
    };
    const auto no_warning = [](const fs::path&) { return std::string(); };
    const auto stale_metadata = [&](bool fifo) {
        // The list of names can be captured by reference, as it lives as long as the cases do. The
        // flag is a parameter and has to be copied.
        return [&metadata_files, fifo](const fs::path& capture, const fs::path& outside) {
            const fs::path folder = capture / "db" / "image-metadata" / "true";
            fs::create_directories(folder);
            for (const std::string& name : metadata_files) {
                if (fifo) {
                    // Opening a FIFO for reading blocks until a writer comes, which is what the
                    // time limit guards against. A failed assertion leaves only this function, and
                    // the test goes on with the failure recorded.
                    ASSERT_TRUE(make_fifo(folder / name));
                }
                else {
                    fs::create_symlink(outside / name, folder / name);
                }
            }
        };
    };
    const std::vector<case_t> cases = {
        {"report-new a link", {}, link_to_outside("report-new"), replaced("report-new")},
        {"report-new/samples a link", {}, link_to_outside("report-new/samples"), replaced("report-new/samples")},
        {"db/image-metadata a link", {}, link_to_outside("db/image-metadata"), replaced("db/image-metadata")},
        {"an image's metadata folder a link", {}, link_to_outside("db/image-metadata/true"),
         replaced("db/image-metadata/true")},
        {"metadata files links to files outside", {}, stale_metadata(false), no_warning},
        {"metadata files FIFOs", {}, stale_metadata(true), no_warning},
        {"images a link, collecting images",
         {"--collect-images"},
         [](const fs::path& capture, const fs::path& outside) {
             // The image is removed before the folder moves, so it exists neither in the capture
             // nor outside. A file collected through the link would therefore show up as a new one
             // in the outside folder. The move relies on the outside folder having been created
             // before this function is called.
             fs::remove(capture / "images" / "true");
             fs::rename(capture / "images", outside / "images");
             fs::create_directory_symlink(outside / "images", capture / "images");
         },
         [](const fs::path& capture) {
             return "Not collecting images as \"" + (capture / "images").string() + "\" is not a folder of the capture";
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        (void)fs::remove_all(capture());
        (void)fs::remove_all(outside());
        // Both folders are built from nothing for each case, as links or metadata left by the case
        // before would change what this one tests.
        write_reported_capture(capture());
        // What a run must leave alone: files of the names the run writes, in folders of the names
        // it uses.
        for (const std::string& name : metadata_files) {
            // The files exist before the links are made, so that truncating, replacing or deleting
            // one through a link changes the snapshot.
            dir_.write("outside/" + name, "keep");
        }
        for (const char* name : {"samples/data.db", "spe/data.db", "functions.bin"}) {
            dir_.write(std::string("outside/") + name, "keep");
        }
        c.make(capture(), outside());
        // Taken after the entries are made, since a case may itself move things outside, as the
        // one with the linked images folder does.
        const auto before = folder_snapshot(outside());

        std::vector<std::string> options = c.options;
        options.push_back("capture");
        const program_result_t result = run_trelvis(options, dir_.path());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(folder_snapshot(outside()), before);
        const std::string warning = c.warning(capture());
        if (warning.empty()) {
            EXPECT_EQ(result.err, "") << result.err;
        }
        else {
            // A warning repeated for the same folder fails this just as a missing one does.
            EXPECT_EQ(occurrences(result.err, warning), 1u) << result.err << "expected once: " << warning;
        }
        // The run did its work all the same, in folders of the capture.
        EXPECT_TRUE(fs::is_regular_file(dir_.path() / "functions-capture-bt.csv"));
        // symlink_status does not follow a link at the end of the path, so data.db has to be a
        // regular file itself and not a link to one.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(capture() / "report-new" / "samples" / "data.db")));
        // Only the case that collects images has options, so this check covers all the others.
        if (c.options.empty()) {
            EXPECT_TRUE(fs::is_regular_file(
                fs::symlink_status(capture() / "db" / "image-metadata" / "true" / "functions.bin")));
        }
    }
}

TEST_F(hostile_capture, a_db_folder_that_is_a_link_is_neither_reused_nor_written_through)
{
    write_reported_capture(capture());
    fs::create_directory(outside());
    // The whole database stays reachable through the link. A run that followed it would find a
    // complete capture and could succeed, so exit code 1 below shows that it was not reused.
    fs::rename(capture() / "db", outside() / "db");
    fs::create_directory_symlink(outside() / "db", capture() / "db");
    const auto before = folder_snapshot(outside());

    const program_result_t result = run_trelvis({"capture"}, dir_.path());
    // Generating it again fails, so the capture fails.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(folder_snapshot(outside()), before);
    EXPECT_EQ(occurrences(result.err, filesystem::replaced_folder_warning(capture() / "db")), 1u) << result.err;
    // Generated again, from data files the capture does not have.
    EXPECT_NE(result.err.find("Data file \"" + (capture() / "0000000000").string() + "\" is missing"),
              std::string::npos)
        << result.err;
}

TEST_F(hostile_capture, a_missing_data_file_or_a_fifo_in_its_place_is_named_with_its_fault)
{
    struct case_t {
        std::string name;
        std::function<void(const fs::path& file)> make;
        std::string fault;
    };
    // Each fault is the text that follows the quoted path in the message. The last one ends at the
    // colon, which leaves the system's own wording of the error open. A link to itself cannot be
    // resolved, so examining it fails with an error other than "not found".
    const std::vector<case_t> cases = {
        {"missing", [](const fs::path&) {}, "is missing"},
        {"a FIFO", [](const fs::path& file) { ASSERT_TRUE(make_fifo(file)); }, "is not a regular file"},
        {"empty", [](const fs::path& file) { fs::ofstream(file).close(); }, "is empty"},
        {"a link loop", [](const fs::path& file) { fs::create_symlink(file, file); }, "cannot be examined: "},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        (void)fs::remove_all(capture());
        // This capture has no database, so the run has to turn to the data file, where the fault
        // lies.
        capture_writer_t writer(capture());
        writer.write_captured_xml("perf", "920");
        c.make(writer.data_file_path(0));

        const program_result_t result = run_trelvis({"capture"}, dir_.path());
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find("Data file \"" + writer.data_file_path(0).string() + "\" " + c.fault),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("Invalid db metadata"), std::string::npos) << result.err;
    }
}

/// The example capture copied into a folder named "capture" below the given one.
fs::path copy_example(const fs::path& parent)
{
    // The folder name is the same for every copy because report names contain it, as in
    // functions-capture-bt.csv, and the CSV files of two copies are compared by name.
    const fs::path copy = parent / "capture";
    corvane::test::copy_example_capture(copy);
    return copy;
}

/// Every file of a capture by path, but the time state.xml was written.
std::map<std::string, std::string> capture_files(const fs::path& capture)
{
    std::map<std::string, std::string> files = folder_snapshot(capture);
    files.erase("db/state.xml");
    // Every sources.xml (of an image, of the jitted code) names its input by path and modification
    // time, which differ between two copies of the capture.
    for (auto it = files.begin(); it != files.end();) {
        // 12 is the length of "/sources.xml". The size is tested first because the unsigned
        // subtraction would wrap for a shorter path, and compare would throw. For
        // "db/image-metadata/true/sources.xml", with 34 characters, the comparison starts at 22.
        const bool sources = it->first.size() >= 12 && it->first.compare(it->first.size() - 12, 12, "/sources.xml") == 0;
        // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
        it = sources ? files.erase(it) : std::next(it);
    }
    return files;
}

// One run on a copy of its own gives the reference. Two more then share a second copy, and both
// their CSV files and the files left in the capture must equal those of the single run.
TEST_F(hostile_capture, runs_started_together_on_one_capture_wait_for_each_other_and_give_the_files_of_one_run)
{
    const fs::path single = copy_example(dir_.path() / "single");
    fs::create_directory(dir_.path() / "single-out");
    const program_result_t reference = run_trelvis({"-o", "single-out", "single/capture"}, dir_.path());
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    const auto expected_csv = csv_files(dir_.path() / "single-out");
    ASSERT_FALSE(expected_csv.empty());

    const fs::path shared = copy_example(dir_.path() / "shared");
    // Held here while both runs start, so that they surely meet at the lock.
    auto held = std::make_unique<analysis::capture_lock_t>(shared);
    std::vector<std::future<program_result_t>> runs;
    for (const char* out : {"out-1", "out-2"}) {
        fs::create_directory(dir_.path() / out);
        // The folder name is copied into the task because the loop variable changes while the task
        // runs.
        runs.push_back(std::async(std::launch::async, [this, out] {
            return run_trelvis({"-o", out, "shared/capture"}, dir_.path());
        }));
    }
    // Gives both runs time to start and reach the lock. With the lock held here, neither may have
    // begun a database, which the next check confirms.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(shared / "db"));
    // Has to come before the results are fetched: get() would otherwise wait for runs that are
    // themselves waiting for this lock.
    held.reset();
    std::size_t waited = 0;
    for (auto& run : runs) {
        const program_result_t result = run.get();
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // Both streams are searched, so the test does not depend on which one carries the message.
        waited += occurrences(result.out + result.err, "Waiting for another run on \"" + shared.string() + "\" to finish");
    }
    // A run slow to start may find the capture free again; the other one surely met the lock.
    EXPECT_GE(waited, 1u);
    EXPECT_EQ(csv_files(dir_.path() / "out-1"), expected_csv);
    EXPECT_EQ(csv_files(dir_.path() / "out-2"), expected_csv);
    const auto shared_files = capture_files(shared);
    const auto single_files = capture_files(single);
    // This pass finds files that are missing or differ, and the next one finds files that a single
    // run would not have written.
    for (const auto& [name, contents] : single_files) {
        const auto found = shared_files.find(name);
        EXPECT_TRUE(found != shared_files.end() && found->second == contents) << name << " differs";
    }
    for (const auto& entry : shared_files) {
        EXPECT_TRUE(single_files.count(entry.first) == 1) << entry.first << " is not written by one run";
    }
}

/// A tmpfs mounted for the life of the object, which can be made read-only.
class scratch_mount_t {
public:
    // Mounting usually needs privileges, so a failure is kept for why_not() instead of thrown, and
    // the test can skip itself.
    explicit scratch_mount_t(fs::path at) : at_(std::move(at))
    {
        fs::create_directories(at_);
        if (::mount("trelvis-test", at_.c_str(), "tmpfs", 0, nullptr) == 0) {
            mounted_ = true;
        }
        else {
            // Copied at once, since later calls may change errno and the buffer strerror returns.
            why_ = std::strerror(errno);
        }
    }
    ~scratch_mount_t()
    {
        // Only a mount that succeeded is undone. MNT_DETACH takes it out of the tree even while
        // something still uses it.
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same folder a second time.
    scratch_mount_t(const scratch_mount_t&) = delete;
    scratch_mount_t& operator=(const scratch_mount_t&) = delete;

    bool mounted() const noexcept { return mounted_; }
    const std::string& why_not() const noexcept { return why_; }
    bool make_read_only() const
    {
        // A remount changes the flags of the existing mount and keeps its files. On failure errno
        // still holds the reason, which the caller prints.
        return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

TEST_F(hostile_capture, a_complete_capture_on_read_only_storage_is_reported_again)
{
    // As a local object it is unmounted before the fixture removes the scratch folder around it.
    const scratch_mount_t mount(dir_.path() / "storage");
    if (!mount.mounted()) {
        GTEST_SKIP() << "needs a tmpfs mounted for read-only storage, which failed: " << mount.why_not();
    }
    copy_example(dir_.path() / "storage");
    fs::create_directory(dir_.path() / "first");
    // This run completes the database while the storage can still be written. Both output folders
    // lie outside the mount, so the second run can write its CSV files.
    const program_result_t first = run_trelvis({"-o", "first", "storage/capture"}, dir_.path());
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const auto expected_csv = csv_files(dir_.path() / "first");
    ASSERT_FALSE(expected_csv.empty());
    const auto before = capture_files(dir_.path() / "storage" / "capture");
    ASSERT_TRUE(mount.make_read_only()) << std::strerror(errno);

    fs::create_directory(dir_.path() / "again");
    const program_result_t again = run_trelvis({"-o", "again", "storage/capture"}, dir_.path());
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err.find("Read-only file system"), std::string::npos) << again.err;
    EXPECT_EQ(csv_files(dir_.path() / "again"), expected_csv);
    EXPECT_EQ(capture_files(dir_.path() / "storage" / "capture"), before);
}

}
}
