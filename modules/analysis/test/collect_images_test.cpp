/*
 * Collects host images, kernel modules and debug files into a capture folder and checks what is
 * copied, what is refused and which lines are logged. Each test works in a scratch directory,
 * usually with a host tree made from copies of one system ELF image, and compares file contents
 * and messages afterwards. The fixture holds the scratch directory, the capture folder inside it
 * and a log sink. Several tests collect repeatedly into one capture to see how an earlier run
 * affects the next. Hooks between copy steps and before copies let tests change files while a
 * collection runs.
 */
#include "analysis/images/collect_images.hpp"

#include "elfdwarf/opened_image.hpp"

#include "test_support/file_contents.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"
#include "test_support/thread_per_task_executor.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace corvane::analysis::images {
namespace {

/// A locator that answers from a table instead of asking modinfo.
class table_locator_t : public filesystem::kernel_module_locator_t {
public:
    explicit table_locator_t(std::map<std::string, boost::filesystem::path> files) : files_(std::move(files)) {}

    // An unknown module gives an empty path and no exception. The collection turns that into its
    // warning that no image was found, as for z in the first test.
    boost::filesystem::path locate(const std::string& module) const override
    {
        const auto found = files_.find(module);
        return found == files_.end() ? boost::filesystem::path() : found->second;
    }

private:
    std::map<std::string, boost::filesystem::path> files_;
};

/// Any ELF image of this machine with a build ID and a debug link serves; the test copies it.
constexpr const char* system_image = "/bin/true";

/// The name of the image's debug file that its .gnu_debuglink gives.
std::string debug_link_of(const boost::filesystem::path& image)
{
    // The link name depends on the system the test runs on, so it is read from the image and not
    // spelled out. Tests that plant a debug file need it to be non-empty.
    elfdwarf::opened_image_t opened;
    elfdwarf::open_image_file(opened, image);
    return opened.file.build_id().gnu_debuglink;
}

/// A debug file as collection takes one, an ELF file, told apart from the image by its tail.
std::string debug_elf(const std::string& tail)
{
    // Bytes appended to an ELF file leave its headers and their offsets as they were, so the
    // result still opens as ELF while its contents show which file it is.
    return test::contents_of(system_image) + tail;
}

class collect_images_test : public ::testing::Test {
protected:
    // The result is true when at least one image or module was copied, even if others failed. A
    // debug file alone does not count: a run that just adds the missing debug file of an image
    // already there returns false.
    bool collect(const std::set<std::string>& paths, const filesystem::kernel_module_locator_t* locator = nullptr)
    {
        return collect_images(directory, paths, cancelled, locator);
    }

    std::vector<std::string> warnings() const { return log.messages(logging::log_level_t::warning); }

    // The capture folder is created inside scratch, so scratch has to be declared first; members
    // are constructed in the order of declaration and destroyed in reverse.
    test::scratch_directory_t scratch;
    capture_directory_t directory {scratch.make_directory("capture")};
    cancellation_predicate_t cancelled;
    test::recording_log_sink_t log;
};

TEST_F(collect_images_test, images_modules_and_debug_files_are_copied_and_bad_paths_warned)
{
    const std::string image_bytes = test::contents_of(system_image);
    const auto app = scratch.write("host/bin/app", image_bytes);
    const std::string link = debug_link_of(app);
    ASSERT_FALSE(link.empty());
    // The debug file lies only in the .debug folder beside the image.
    scratch.write("host/bin/.debug/" + link, debug_elf("debug bytes"));
    scratch.write("host/lib/empty", "");
    scratch.write("host/lib/text", "not an image");
    scratch.make_directory("host/lib/folder");
    const auto module = scratch.write("host/modules/x.ko", "module bytes");
    const auto packed = scratch.write("host/modules/y.ko.xz", "packed module");
    // Both modules are found by the locator, but y's file ends in .xz and not in .ko, so it is
    // named in a warning and not copied.
    const table_locator_t locator({{"x", module}, {"y", packed}});

    const std::string root = scratch.path().string();
    // One good image goes in with entries that fail in different ways. Names without a slash are
    // looked up as modules. No failure may stop the others, and the result is true because app and
    // x were copied.
    EXPECT_TRUE(collect({app.string(), root + "/host/lib/empty", root + "/host/lib/text", root + "/host/lib/folder",
                         root + "/host/lib/missing", "//host", "x", "y", "z", ""},
                        &locator));
    EXPECT_EQ(test::contents_of(directory.images / "app"), image_bytes);
    EXPECT_EQ(test::contents_of(directory.debug_files / "app.debug"), debug_elf("debug bytes"));
    // The module's content is not ELF and is copied all the same, whereas host/lib/text is refused
    // for that reason.
    EXPECT_EQ(test::contents_of(directory.images / "x.ko"), "module bytes");
    EXPECT_FALSE(boost::filesystem::exists(directory.images / "y.ko.xz"));

    const auto quoted = [](const std::string& p) { return "\"" + p + "\""; };
    const std::vector<std::string> expected = {
        "Ignoring relative path \"//host\"",
        "Failed to process " + quoted(root + "/host/lib/empty")
            + " due to ELF/DWARF exception: " + root + "/host/lib/empty: Image path is not refers to an empty file",
        "Not a regular file, ignoring path " + quoted(root + "/host/lib/folder"),
        "Not a regular file, ignoring path " + quoted(root + "/host/lib/missing"),
    };
    const std::vector<std::string> seen = warnings();
    // The lines are looked for one by one, so neither their order nor further warnings matter
    // here.
    for (const std::string& line : expected) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << line;
    }
    EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                           [&](const std::string& w) { return w.rfind("Failed to process " + quoted(root + "/host/lib/text") + " due to ELF/DWARF exception: ", 0) == 0; }),
              seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Could not find image for kernel module z"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(),
                        "Failed to copy " + quoted(packed.string()) + " into " + quoted((directory.images / "y.ko.xz").string())
                            + " as it does not end .ko"),
              seen.end());

    // A second collection finds everything there already: each copy is refused, nothing is overwritten.
    scratch.write("host/bin/.debug/" + link, debug_elf("other debug bytes"));
    // The debug file beside the image was changed before this call, so an overwritten copy would
    // show in the capture.
    EXPECT_FALSE(collect({app.string(), "x"}, &locator));
    EXPECT_EQ(test::contents_of(directory.debug_files / "app.debug"), debug_elf("debug bytes"));
    const std::string prefix = "Failed to process " + app.string() + " due to filesystem exception: ";
    // The fixture's sink still holds the warnings of the first collection. The prefix can come
    // from the second one alone, since the first copied app without a refusal.
    const std::vector<std::string> later = warnings();
    EXPECT_NE(std::find_if(later.begin(), later.end(), [&](const std::string& w) { return w.rfind(prefix, 0) == 0; }),
              later.end());
}

TEST_F(collect_images_test, side_by_side_the_same_files_are_copied_and_the_same_lines_logged_in_order)
{
    const std::string image_bytes = test::contents_of(system_image);
    const std::string root = scratch.path().string();
    // A std::set hands out the paths in sorted order, which decides which of two images of the
    // same name comes first: host/d3 before host/e, and host/f before host/g.
    std::set<std::string> paths = {root + "/host/bad/missing", root + "/host/bad/text", "x", "z"};
    for (int k = 0; k < 10; ++k) {
        paths.insert(scratch.write("host/d" + std::to_string(k) + "/lib" + std::to_string(k) + ".so", image_bytes).string());
    }
    // The same name as d3's image, later in order: refused in both ways, d3's copy kept.
    paths.insert(scratch.write("host/e/lib3.so", image_bytes + "other").string());
    // The first of a name is no image; the later one of that name is collected.
    paths.insert(scratch.write("host/f/lib20.so", "not an image").string());
    // The file in host/f fails to open as an image and so does not use up the name; this one must
    // end up as images/lib20.so.
    paths.insert(scratch.write("host/g/lib20.so", image_bytes).string());
    // One image has a debug file, beside it.
    scratch.write("host/d5/.debug/" + debug_link_of(scratch.path() / "host" / "d5" / "lib5.so"), debug_elf("debug bytes"));
    scratch.write("host/bad/text", "not an image");
    const table_locator_t locator({{"x", scratch.write("host/modules/x.ko", "module bytes")}});

    using line_t = std::tuple<logging::log_level_t, std::string, std::string, std::uint32_t>;
    using files_t = std::map<std::string, std::string>;
    /// Beside processing, the image and debug file of every name as processing would read them
    /// once told they are complete.
    struct collection_t {
        std::vector<line_t> lines;
        files_t files;
        files_t seen;
        std::map<std::string, std::uintmax_t> expected;
    };
    // Collects the same paths into a new capture folder and returns the lines and files. An
    // executor makes the copies run side by side, and beside_processing adds a thread that reads
    // the files while the collection is still running.
    const auto run = [&](const std::string& name, executor_interface_t* executor, bool beside_processing) {
        const capture_directory_t capture{scratch.make_directory(name)};
        elfdwarf::image_arrivals_t arrivals(true);
        collection_t result;
        std::thread processing;
        if (beside_processing) {
            processing = std::thread([&] {
                // This thread starts before the collection does, so expected() has to hold it
                // until the images are announced; an early answer would fail the check for 13
                // names below.
                result.expected = arrivals.expected();
                // The module is not among the expected images, so its name is added by hand.
                // Waiting for it must end as well.
                std::set<std::string> names {"x.ko"};
                for (const auto& [image, size] : result.expected) {
                    names.insert(image);
                }
                for (const std::string& image : names) {
                    arrivals.wait_for_image(image, true);
                    for (const std::string& file : {"images/" + image, "images/debug-files/" + image + ".debug"}) {
                        const boost::filesystem::path path = capture.root / file;
                        // The marker records that the file was absent at the moment the image was
                        // reported complete. It has to agree with the serial run, where most
                        // images have no debug file.
                        result.seen[file] = boost::filesystem::exists(path) ? test::contents_of(path) : "<none>";
                    }
                }
            });
        }
        {
            const test::recording_log_sink_t sink(logging::log_level_t::info);
            EXPECT_TRUE(collect_images(capture, paths, cancelled, &locator, executor, beside_processing ? &arrivals : nullptr));
            for (const auto& r : sink.records) {
                std::string message = r.message;
                // Capture folders differ between runs, so their path is replaced before lines are
                // compared. The search starts over after each replacement and ends because the
                // replacement text does not contain the path.
                for (std::size_t at; (at = message.find(capture.root.string())) != std::string::npos;) {
                    message.replace(at, capture.root.string().size(), "<capture>");
                }
                result.lines.emplace_back(r.level, message, r.file, r.line);
            }
        }
        if (beside_processing) {
            // finish() has to come before join(): a reader that still waits for an image that did
            // not arrive is released by it, and join() would otherwise block. The reader's results
            // are used after the join, so they need no lock.
            arrivals.finish({});
            processing.join();
        }
        for (const auto& entry : boost::filesystem::recursive_directory_iterator(capture.root)) {
            if (boost::filesystem::is_regular_file(entry.status())) {
                result.files[entry.path().lexically_relative(capture.root).string()] = test::contents_of(entry.path());
            }
        }
        return result;
    };
    test::thread_per_task_executor_t four(4);
    // The serial run is the reference. The runs with four threads must log the same lines in the
    // same order and leave the same files, however the copies overlap.
    const collection_t serial = run("serial", nullptr, false);
    for (const auto& [name, executor, beside_processing] :
         {std::tuple{"side-by-side", &four, false}, std::tuple{"beside processing", &four, true}}) {
        SCOPED_TRACE(name);
        const collection_t shared = run(name, executor, beside_processing);
        EXPECT_EQ(shared.lines, serial.lines);
        EXPECT_EQ(shared.files, serial.files);
        // What the reader saw during the run must equal the final content, so an image reported
        // complete too early, with a part of its bytes or without its debug file, fails here.
        for (const auto& [file, contents] : shared.seen) {
            const auto found = serial.files.find(file);
            EXPECT_EQ(contents, found == serial.files.end() ? "<none>" : found->second) << file;
        }
        if (beside_processing) {
            // Names are counted, not paths: lib3.so and lib20.so each lie in two folders and
            // appear once. The reader looked at these 13 names and x.ko, two files for each.
            EXPECT_EQ(shared.expected.size(), 13u);
            EXPECT_EQ(shared.expected.count("lib20.so"), 1u);
            EXPECT_EQ(shared.seen.size(), 2 * (13u + 1u));
        }
    }
    EXPECT_EQ(serial.files.at("images/lib3.so"), image_bytes);
    EXPECT_EQ(serial.files.at("images/lib20.so"), image_bytes);
    EXPECT_EQ(serial.files.at("images/debug-files/lib5.so.debug"), debug_elf("debug bytes"));
    EXPECT_EQ(serial.files.count("images/x.ko"), 1u);
    // Every image's copy, the refused one and the module's lines are there.
    EXPECT_GE(serial.lines.size(), 14u);
}

TEST_F(collect_images_test, nothing_is_made_for_an_empty_set_and_modules_need_a_locator)
{
    EXPECT_FALSE(collect({}));
    EXPECT_FALSE(boost::filesystem::exists(directory.images));
    // Unlike the empty set, a set with an entry creates the folders, even though the module cannot
    // be looked up without a locator. It is passed over without a warning.
    EXPECT_FALSE(collect({"x"}));
    EXPECT_TRUE(boost::filesystem::is_directory(directory.debug_files));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(collect_images_test, a_debug_link_that_is_a_path_is_not_followed)
{
    std::string bytes = test::contents_of(system_image);
    const auto app = scratch.write("host/bin/app", bytes);
    const std::string link = debug_link_of(app);
    ASSERT_GE(link.size(), 4u);
    // The first three characters of the link give way to "../", so its length and the offsets in
    // the ELF file stay the same: a link abcdef.debug would become ../def.debug. At least four
    // characters are needed to leave a name behind the dots.
    const std::string hostile = "../" + link.substr(3);
    bytes.replace(bytes.find(link), link.size(), hostile);
    const auto patched = scratch.write("host/bin/patched", bytes);
    // Decoys lie where the patched link would lead: from host/bin it reaches host, and from
    // host/bin/.debug it reaches host/bin. If either were followed, a debug file would appear in
    // the capture.
    scratch.write("host/" + link.substr(3), "outside");
    scratch.write("host/bin/.debug/../" + link.substr(3), "outside too");
    EXPECT_TRUE(collect({patched.string()}));
    EXPECT_FALSE(boost::filesystem::exists(directory.debug_files / "patched.debug"));
}

TEST_F(collect_images_test, what_a_stopped_collection_left_unfinished_is_removed_and_nothing_outside_is_touched)
{
    const std::string image_bytes = test::contents_of(system_image);
    const auto app = scratch.write("host/bin/app", image_bytes);
    const auto outside = scratch.write("outside/keep", "outside");
    // Copies pass through this folder inside images before they are placed under their names, so a
    // stopped run can leave partial files in it.
    const boost::filesystem::path staging = directory.images / ".trelvis-incoming";
    struct case_t {
        std::string name;
        std::function<void()> leave;
        // Whether the collection reports that it put a new folder in the place of something else.
        // Leftovers inside a real folder are removed without that line.
        bool replaced;
    };
    const std::vector<case_t> cases = {
        {"cut copies and a link among them",
         [&] {
             scratch.write("capture/images/.trelvis-incoming/copy-0", image_bytes.substr(0, 100));
             scratch.write("capture/images/.trelvis-incoming/copy-7", "");
             // The two links lead out of the capture, to a file and to its folder. Clearing up has
             // to remove the links and leave what they point to.
             boost::filesystem::create_symlink(outside, staging / "copy-9");
             boost::filesystem::create_directory_symlink(outside.parent_path(), staging / "copy-10");
         },
         false},
        {"a link in the folder's place", [&] { boost::filesystem::create_directory_symlink(outside.parent_path(), staging); },
         true},
        {"a file in the folder's place", [&] { scratch.write("capture/images/.trelvis-incoming", "left"); }, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove_all(directory.images);
        // The cases that put a link in the folder's place need images to exist, so it is created
        // before leave() runs.
        boost::filesystem::create_directories(directory.images);
        c.leave();
        log.records.clear();

        EXPECT_TRUE(collect({app.string()}));
        EXPECT_EQ(test::contents_of(directory.images / "app"), image_bytes);
        // symlink_status() looks at the path itself. The plain exists(path) follows links and
        // would call a link with a missing target absent.
        EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::symlink_status(staging)));
        EXPECT_EQ(test::contents_of(outside), "outside");
        const std::string replaced = "WARNING: Replaced \"" + staging.string() + "\" with a new folder as it was not a folder";
        // The text begins with WARNING but is logged at error level, so a run that shows errors
        // alone still shows it.
        EXPECT_EQ(log.contains(logging::log_level_t::error, replaced), c.replaced) << replaced;
    }
}

TEST_F(collect_images_test, an_image_copied_before_a_stop_gets_its_debug_file_but_another_image_of_its_name_does_not)
{
    const std::string image_bytes = test::contents_of(system_image);
    const auto app = scratch.write("host/bin/app", image_bytes);
    scratch.write("host/bin/.debug/" + debug_link_of(app), debug_elf("debug bytes"));
    const boost::filesystem::path debug_file = directory.debug_files / "app.debug";
    struct case_t {
        std::string name;
        std::string earlier_copy;
        bool completed;
    };
    // The stopped run placed the image but not yet its debug file; a different image of the name
    // keeps no debug file of another.
    std::string same_size = image_bytes;
    // One flipped bit in the middle keeps the size, so the contents have to be compared to tell
    // this image from the one on the host.
    same_size[same_size.size() / 2] ^= 1;
    for (const case_t& c : {case_t {"this image", image_bytes, true}, case_t {"a larger one", image_bytes + "x", false},
                            case_t {"one of its size", same_size, false}}) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove_all(directory.images);
        scratch.write("capture/images/app", c.earlier_copy);
        log.records.clear();

        EXPECT_FALSE(collect({app.string()}));
        // The copy already in the capture is kept in all three cases, even when it is another
        // image of the same name.
        EXPECT_EQ(test::contents_of(directory.images / "app"), c.earlier_copy);
        EXPECT_EQ(boost::filesystem::exists(debug_file), c.completed);
        if (c.completed) {
            EXPECT_EQ(test::contents_of(debug_file), debug_elf("debug bytes"));
        }
        // The image's refusal is reported either way.
        const std::vector<std::string> seen = warnings();
        const std::string prefix = "Failed to process " + app.string() + " due to filesystem exception: ";
        // The refusal must be logged once. The records were cleared before the collection, so
        // lines of earlier cases are not counted.
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](const std::string& w) { return w.rfind(prefix, 0) == 0; }), 1);
    }
}

TEST_F(collect_images_test, why_an_image_was_not_collected_is_logged_at_any_threshold_but_an_earlier_copy_is_not)
{
    const std::string image_bytes = test::contents_of(system_image);
    const auto app = scratch.write("host/bin/app", image_bytes);
    const auto other = scratch.write("host/other/app", image_bytes + "other");
    const auto text = scratch.write("host/lib/text", "not an image");
    const auto folder = scratch.make_directory("host/lib/folder");
    const auto fifo = scratch.path() / "host" / "lib" / "fifo";
    // Opening a FIFO for reading blocks until a writer comes, so the collection has to recognise
    // it by its file type and not by opening it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto loop = scratch.path() / "host" / "lib" / "loop";
    // The link points to itself, so resolving it fails with the system's error for too many links.
    // That is neither a missing file nor a file of the wrong type.
    boost::filesystem::create_symlink(loop, loop);
    const auto missing = scratch.path() / "host" / "lib" / "missing";
    const table_locator_t locator({});
    // This places app in the capture. The next collection then meets an earlier copy of app itself
    // and a different image, host/other/app, that wants the same name.
    EXPECT_TRUE(collect({app.string()}));

    // At the default threshold, as a run without --verbose.
    const test::recording_log_sink_t shown(logging::log_level_t::error);
    EXPECT_FALSE(collect({app.string(), other.string(), text.string(), folder.string(), fifo.string(), loop.string(),
                          missing.string(), "//host", "nomodule"},
                         &locator));
    const auto quoted = [](const boost::filesystem::path& p) { return "\"" + p.string() + "\""; };
    const std::vector<std::string> expected = {
        "Not a regular file, ignoring path " + quoted(folder),
        "Not a regular file, ignoring path " + quoted(fifo),
        "Not a regular file, ignoring path " + quoted(missing),
    };
    const std::vector<std::string> prefixes = {
        "Failed to process " + quoted(text) + " due to ELF/DWARF exception: ",
        "Failed to process " + loop.string() + " due to filesystem exception: ",
        // Another image of the name, not an earlier copy of this one.
        "Failed to process " + other.string() + " due to filesystem exception: ",
    };
    const std::vector<std::string> seen = shown.messages(logging::log_level_t::warning);
    // Comparing the number shows that nothing else was logged as a warning: of the nine paths,
    // app, //host and nomodule get no line at this threshold.
    EXPECT_EQ(seen.size(), expected.size() + prefixes.size()) << ::testing::PrintToString(seen);
    for (const std::string& line : expected) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << line;
    }
    for (const std::string& prefix : prefixes) {
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](const std::string& w) { return w.rfind(prefix, 0) == 0; }), 1)
            << prefix;
    }
    // The loop's line must also give the system's reason, so it is searched for by path and its
    // text examined separately.
    const auto loop_line = std::find_if(seen.begin(), seen.end(), [&](const std::string& w) { return w.find(loop.string()) != std::string::npos; });
    ASSERT_NE(loop_line, seen.end());
    EXPECT_NE(loop_line->find("Too many levels of symbolic links"), std::string::npos) << *loop_line;
}

TEST_F(collect_images_test, an_image_rewritten_in_place_while_it_is_copied_is_named_and_copied_whole_next_time)
{
    const auto app = scratch.write("host/bin/app", test::contents_of(system_image));
    // An image's modification time lies in the past: a rewrite sets a new one.
    boost::filesystem::last_write_time(app, boost::filesystem::last_write_time(app) - 3600);
    std::string rewritten = test::contents_of(app);
    const std::size_t middle = rewritten.size() / 2;
    // Inverting up to 4096 bytes in the middle changes the contents but not the size, so the size
    // cannot reveal the rewrite.
    for (std::size_t k = 0; k < 4096 && middle + k < rewritten.size(); ++k) {
        rewritten[middle + k] = static_cast<char>(~rewritten[middle + k]);
    }
    collection_hooks_t hooks;
    // Small steps make the hook run while part of the image is still to be copied.
    hooks.steps.most_per_step = 4096;
    bool done = false;
    hooks.steps.after_step = [&](std::uint64_t) {
        // The hook runs after each step, but one rewrite is enough. The flag also proves
        // afterwards that the hook was called at all.
        if (!done) {
            // The same size, other bytes, between two steps of the copy.
            done = true;
            scratch.write("host/bin/app", rewritten);
        }
        // Returning 0 lets the copy go on, so it is the collection itself that has to notice the
        // change.
        return 0;
    };
    {
        const test::recording_log_sink_t shown(logging::log_level_t::error);
        EXPECT_FALSE(collect_images(directory, {app.string()}, cancelled, nullptr, nullptr, nullptr, &hooks));
        EXPECT_TRUE(done);
        const std::vector<std::string> seen = shown.messages(logging::log_level_t::warning);
        ASSERT_EQ(seen.size(), 1u) << ::testing::PrintToString(seen);
        EXPECT_EQ(seen[0].rfind("Failed to process " + app.string() + " due to filesystem exception: ", 0), 0u) << seen[0];
        EXPECT_NE(seen[0].find("changed while it was copied"), std::string::npos) << seen[0];
    }
    // The mixture of old and new bytes must not stay under the final name: the next collection
    // would then be refused by it and could not copy the rewritten image.
    EXPECT_FALSE(boost::filesystem::exists(directory.images / "app"));
    EXPECT_TRUE(collect({app.string()}));
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binaries.
    EXPECT_TRUE(test::contents_of(directory.images / "app") == rewritten);
}

TEST_F(collect_images_test, a_debug_file_that_is_no_whole_elf_file_or_no_regular_file_is_named_and_not_placed)
{
    const std::string image_bytes = test::contents_of(system_image);
    const auto app = scratch.write("host/bin/app", image_bytes);
    const std::string link = debug_link_of(app);
    ASSERT_FALSE(link.empty());
    // If the link were named app, the first place looked at would be the image itself.
    ASSERT_NE(link, "app");
    // The debug file's places beside the image, in the order they are tried.
    const boost::filesystem::path beside = app.parent_path() / link;
    // The second place tried. The cases that want a debug file to be found put it here, which
    // leaves the first place free for a bad candidate.
    const boost::filesystem::path in_debug = app.parent_path() / ".debug" / link;
    const boost::filesystem::path target = directory.debug_files / "app.debug";
    const auto quoted = [](const boost::filesystem::path& p) { return "\"" + p.string() + "\""; };
    const auto elf_failure = [&](const boost::filesystem::path& p) {
        return "Failed to process " + quoted(p) + " due to ELF/DWARF exception: ";
    };
    const std::string refused = "Failed to process " + app.string() + " due to filesystem exception: ";

    struct case_t {
        std::string name;
        std::function<void()> plant;
        /// The line a default run shows, as its beginning; none when it shows none.
        std::string shown;
        /// What the capture's debug file holds after; none when there is none.
        std::optional<std::string> placed;
        /// Whether the next collection shows the same line; else it shows none.
        bool shown_again = true;
    };
    const std::vector<case_t> cases = {
        {"empty", [&] { scratch.write(beside.lexically_relative(scratch.path()).string(), ""); },
         elf_failure(beside) + beside.string() + ": Image path is not refers to an empty file", std::nullopt},
        {"not ELF", [&] { scratch.write(beside.lexically_relative(scratch.path()).string(), "not a debug file"); },
         elf_failure(beside), std::nullopt},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(beside.c_str(), 0600), 0); },
         "Not a regular file, ignoring path " + quoted(beside), std::nullopt},
        {"directory", [&] { boost::filesystem::create_directories(beside); },
         "Not a regular file, ignoring path " + quoted(beside), std::nullopt},
        {"not ELF, then a good one",
         [&] {
             scratch.write(beside.lexically_relative(scratch.path()).string(), "not a debug file");
             // A bad file in the first place is named but does not end the search, so this one is
             // copied. The next collection finds it in the capture and logs nothing, hence the
             // false at the end of the row.
             scratch.write(in_debug.lexically_relative(scratch.path()).string(), debug_elf("good"));
         },
         elf_failure(beside), debug_elf("good"), false},
        {"an earlier copy of another size",
         [&] {
             scratch.write(in_debug.lexically_relative(scratch.path()).string(), debug_elf("good"));
             // An image with the same contents as the host's counts as an earlier copy and is not
             // reported. The line expected here is about the debug file alone: the empty one in
             // the capture is kept, and the refusal is shown.
             scratch.write("capture/images/app", image_bytes);
             scratch.write("capture/images/debug-files/app.debug", "");
         },
         refused + "boost::filesystem::copy_file: File exists: " + quoted(in_debug) + ", " + quoted(target), ""},
        {"an earlier copy of its size",
         [&] {
             scratch.write(in_debug.lexically_relative(scratch.path()).string(), debug_elf("good"));
             scratch.write("capture/images/app", image_bytes);
             // The tails gold and good have the same length, so this file has the size of the one
             // on the host. It passes for an earlier copy, so nothing is logged, and it is kept
             // although its bytes differ.
             scratch.write("capture/images/debug-files/app.debug", debug_elf("gold"));
         },
         "", debug_elf("gold")},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all() takes files, FIFOs and folders alike and accepts a missing path, so each
        // case starts without traces of the one before.
        boost::filesystem::remove_all(directory.images);
        boost::filesystem::remove_all(beside);
        boost::filesystem::remove_all(in_debug);
        c.plant();

        // A run that opened the FIFO for reading would wait for a writer: one comes after a
        // while and says so.
        std::mutex mutex;
        std::condition_variable finished;
        bool collected = false;
        bool waited = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            // With a predicate, wait_for() returns false when 30 seconds have passed and collected
            // is still false. A wake-up without cause does not end the wait, and a collection that
            // finished before the thread began to wait is noticed at once.
            if (!finished.wait_for(lock, std::chrono::seconds(30), [&] { return collected; })) {
                waited = true;
                // Opening a FIFO for writing with O_NONBLOCK fails when nobody has it open for
                // reading. When the collection is stuck there, this open releases it and the close
                // gives it an end of file, so the test fails on waited and does not hang.
                const int writer = ::open(beside.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) {
                    ::close(writer);
                }
            }
        });
        std::vector<std::string> seen;
        std::vector<std::string> seen_again;
        // Two collections go into the same capture, each with a sink of its own, so the lines of
        // the second can be compared with those of the first.
        for (std::vector<std::string>* lines : {&seen, &seen_again}) {
            const test::recording_log_sink_t shown(logging::log_level_t::error);
            collect({app.string()});
            *lines = shown.messages(logging::log_level_t::warning);
        }
        {
            // The flag is set under the mutex. Otherwise the change and the notification could
            // fall between the watchdog's check of the flag and its wait, and it would sleep for
            // the full 30 seconds.
            const std::lock_guard lock(mutex);
            collected = true;
        }
        finished.notify_one();
        // After the join the watchdog no longer writes waited, so it can be read without the lock.
        watchdog.join();
        EXPECT_FALSE(waited);

        EXPECT_EQ(test::contents_of(directory.images / "app"), image_bytes);
        if (c.shown.empty()) {
            EXPECT_TRUE(seen.empty()) << ::testing::PrintToString(seen);
        }
        else {
            ASSERT_EQ(seen.size(), 1u) << ::testing::PrintToString(seen);
            EXPECT_EQ(seen[0].rfind(c.shown, 0), 0u) << seen[0];
        }
        // Each collection names what it still cannot take, and nothing it took before.
        EXPECT_EQ(seen_again, c.shown_again ? seen : std::vector<std::string> {});
        // The path itself is examined, so a link left in the debug file's place would count as
        // placed.
        EXPECT_EQ(boost::filesystem::exists(boost::filesystem::symlink_status(target)), c.placed.has_value());
        if (c.placed) {
            EXPECT_TRUE(test::contents_of(target) == *c.placed);
        }
    }
}

TEST_F(collect_images_test, a_leftover_that_cannot_be_removed_is_named_and_the_images_are_collected_all_the_same)
{
    const std::string image_bytes = test::contents_of(system_image);
    const auto app = scratch.write("host/bin/app", image_bytes);
    const boost::filesystem::path leftover = directory.images / ".trelvis-incoming" / "held" / "copy-3";
    scratch.write(leftover.lexically_relative(scratch.path()).string(), "cut");
    // Only a user without the right to override file permissions can be stopped by them: as
    // root, the collection runs in a child that gives up root first.
    const bool as_root = ::geteuid() == 0;
    constexpr uid_t nobody = 65534;
    if (as_root) {
        for (const auto& entry : boost::filesystem::recursive_directory_iterator(scratch.path())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
        }
        // The recursive iterator does not yield the scratch folder itself, so it is handed over
        // separately. The child needs to own the tree to create files in the capture once it has
        // given up root.
        ASSERT_EQ(::chown(scratch.path().c_str(), nobody, nobody), 0);
    }
    // Deleting a file needs write permission on its folder, not on the file, so taking it from the
    // folder is what holds copy-3. The parent restores it when the child has ended, so that the
    // scratch directory can be removed.
    ASSERT_EQ(::chmod(leftover.parent_path().c_str(), 0555), 0);

    // The child sends its log through the pipe and its verdict as exit status: 0 when it collected
    // and wrote the text in full, 1 otherwise, 77 when it could not give up root and 78 when it
    // could still write to the folder.
    int lines[2];
    ASSERT_EQ(::pipe(lines), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(lines[0]);
        // The groups have to be dropped before the user: after setuid() the process no longer has
        // the right to change them.
        if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
            ::_exit(77);
        }
        // Still able to remove it: no test of what it is about.
        if (::access(leftover.parent_path().c_str(), W_OK) == 0) {
            ::_exit(78);
        }
        bool result = false;
        std::string text;
        {
            const test::recording_log_sink_t shown(logging::log_level_t::error);
            result = collect({app.string()});
            for (const std::string& line : shown.messages()) {
                text += line + "\n";
            }
        }
        // The child leaves through _exit(), which runs no destructors of the copied test process;
        // the fixture's scratch directory would otherwise be cleaned up while the parent still
        // needs it.
        const ssize_t written = ::write(lines[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) && result ? 0 : 1);
    }
    ::close(lines[1]);
    std::string text;
    char block[4096];
    // read() reports the end once no write end is open, which is why the parent closed its own
    // first. Reading comes before waitpid() because a child blocked on a full pipe would not end.
    for (ssize_t got; (got = ::read(lines[0], block, sizeof block)) > 0;) {
        text.append(block, static_cast<std::size_t>(got));
    }
    ::close(lines[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(leftover.parent_path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    // Where permissions cannot stop the child, for example with extra capabilities, the case
    // cannot be set up, so the test is skipped and not failed.
    if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78) {
        GTEST_SKIP() << "cannot run the collection as a user whom file permissions stop";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("WARNING: Cannot remove \"" + leftover.string() + "\", left by an earlier collection: Permission denied\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(test::contents_of(directory.images / "app"), image_bytes);
    // The leftover stays; the fresh folder the copy went through is gone.
    EXPECT_EQ(test::contents_of(leftover), "cut");
    std::vector<std::string> hidden;
    for (const auto& entry : boost::filesystem::directory_iterator(directory.images)) {
        if (entry.path().filename().string().front() == '.') {
            hidden.push_back(entry.path().filename().string());
        }
    }
    // The old staging folder remains because held is still inside it. A second hidden name would
    // be a folder of this run that was not removed.
    EXPECT_EQ(hidden, std::vector<std::string> {".trelvis-incoming"});
}

TEST_F(collect_images_test, a_folder_swapped_for_a_link_while_collection_runs_receives_nothing_outside)
{
    const std::string image_bytes = test::contents_of(system_image);
    const auto a = scratch.write("host/bin/a", image_bytes);
    // The tail keeps b's contents apart from a's. The debug link inside is the same, so both
    // images find the one debug file planted below.
    const auto b = scratch.write("host/bin/b", image_bytes + "b");
    scratch.write("host/bin/.debug/" + debug_link_of(a), debug_elf("debug"));
    const boost::filesystem::path outside = scratch.make_directory("outside");
    struct case_t {
        std::string folder;
        /// The copy before which the folder is swapped, counted from 1.
        int before;
    };
    // Copies go a, a's debug file, b, b's (the same file): the staging folder is swapped between the two images, the
    // debug-files folder between the image and its debug file.
    for (const case_t& c : {case_t {".trelvis-incoming", 3}, case_t {"debug-files", 2}}) {
        SCOPED_TRACE(c.folder);
        boost::filesystem::remove_all(directory.images);
        const boost::filesystem::path swapped = directory.images / c.folder;
        const boost::filesystem::path moved = directory.images / (c.folder + ".moved");
        // Declared inside the loop, so the count starts again for each case and the swap comes
        // before the intended copy.
        int copies = 0;
        collection_hooks_t hooks;
        // Looked at while each copy is written, not only once it is placed.
        hooks.steps.most_per_step = 1 << 16;
        hooks.steps.after_step = [&](std::uint64_t) {
            EXPECT_TRUE(boost::filesystem::is_empty(outside));
            return 0;
        };
        hooks.before_copy = [&](const boost::filesystem::path&) {
            // The folder is renamed and a link to outside takes its path. A collection that
            // reached the folder by its path again for the next copy would now write through the
            // link.
            if (++copies == c.before) {
                boost::filesystem::rename(swapped, moved);
                boost::filesystem::create_directory_symlink(outside, swapped);
            }
        };
        EXPECT_TRUE(collect_images(directory, {a.string(), b.string()}, cancelled, nullptr, nullptr, nullptr, &hooks));
        // A count other than four would mean that the swap did not fall between the copies the
        // cases are about.
        EXPECT_EQ(copies, 4);
        EXPECT_TRUE(boost::filesystem::is_empty(outside));
        EXPECT_EQ(test::contents_of(directory.images / "a"), image_bytes);
        EXPECT_EQ(test::contents_of(directory.images / "b"), image_bytes + "b");
        // In the debug-files case both debug files are in the moved folder: the collection kept to
        // the folder it had begun with, not to what the path names now. In the staging case
        // debug-files itself was not swapped.
        const boost::filesystem::path debug_folder = c.folder == "debug-files" ? moved : directory.debug_files;
        EXPECT_EQ(test::contents_of(debug_folder / "a.debug"), debug_elf("debug"));
        EXPECT_EQ(test::contents_of(debug_folder / "b.debug"), debug_elf("debug"));
        // The link is left as found; the next collection replaces it.
        EXPECT_TRUE(boost::filesystem::is_symlink(swapped));
        // remove() deletes the link and not the folder it points to, so outside is there for the
        // next case.
        boost::filesystem::remove(swapped);
    }
}

}
}
