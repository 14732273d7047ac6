#include "analysis/images/collect_images.hpp"

#include "elfdwarf/opened_image.hpp"

#include "test_support/file_contents.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"
#include "test_support/thread_per_task_executor.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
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

class collect_images_test : public ::testing::Test {
protected:
    bool collect(const std::set<std::string>& paths, const filesystem::kernel_module_locator_t* locator = nullptr)
    {
        return collect_images(directory, paths, cancelled, locator);
    }

    std::vector<std::string> warnings() const { return log.messages(logging::log_level_t::warning); }

    test::scratch_directory_t scratch;
    capture_directory_t directory {scratch.make_directory("capture")};
    cancellation_predicate_t cancelled;
    test::recording_log_sink_t log;
};

TEST_F(collect_images_test, images_modules_and_debug_files_are_copied_and_bad_paths_warned)
{
    const std::string image_bytes = test::contents_of(system_image);
    const auto app = scratch.write("host/bin/app", image_bytes);
    elfdwarf::opened_image_t opened;
    elfdwarf::open_image_file(opened, app);
    const std::string link = opened.file.build_id().gnu_debuglink;
    ASSERT_FALSE(link.empty());
    // The debug file lies only in the .debug folder beside the image.
    scratch.write("host/bin/.debug/" + link, "debug bytes");
    scratch.write("host/lib/empty", "");
    scratch.write("host/lib/text", "not an image");
    scratch.make_directory("host/lib/folder");
    const auto module = scratch.write("host/modules/x.ko", "module bytes");
    const auto packed = scratch.write("host/modules/y.ko.xz", "packed module");
    const table_locator_t locator({{"x", module}, {"y", packed}});

    const std::string root = scratch.path().string();
    EXPECT_TRUE(collect({app.string(), root + "/host/lib/empty", root + "/host/lib/text", root + "/host/lib/folder",
                         root + "/host/lib/missing", "//host", "x", "y", "z", ""},
                        &locator));
    EXPECT_EQ(test::contents_of(directory.images / "app"), image_bytes);
    EXPECT_EQ(test::contents_of(directory.debug_files / "app.debug"), "debug bytes");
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
    scratch.write("host/bin/.debug/" + link, "other debug bytes");
    EXPECT_FALSE(collect({app.string(), "x"}, &locator));
    EXPECT_EQ(test::contents_of(directory.debug_files / "app.debug"), "debug bytes");
    const std::string prefix = "Failed to process " + app.string() + " due to filesystem exception: ";
    const std::vector<std::string> later = warnings();
    EXPECT_NE(std::find_if(later.begin(), later.end(), [&](const std::string& w) { return w.rfind(prefix, 0) == 0; }),
              later.end());
}

TEST_F(collect_images_test, side_by_side_the_same_files_are_copied_and_the_same_lines_logged_in_order)
{
    const std::string image_bytes = test::contents_of(system_image);
    const std::string root = scratch.path().string();
    std::set<std::string> paths = {root + "/host/bad/missing", root + "/host/bad/text", "x", "z"};
    for (int k = 0; k < 10; ++k) {
        paths.insert(scratch.write("host/d" + std::to_string(k) + "/lib" + std::to_string(k) + ".so", image_bytes).string());
    }
    // The same name as d3's image, later in order: refused in both ways, d3's copy kept.
    paths.insert(scratch.write("host/e/lib3.so", image_bytes + "other").string());
    // The first of a name is no image; the later one of that name is collected.
    paths.insert(scratch.write("host/f/lib20.so", "not an image").string());
    paths.insert(scratch.write("host/g/lib20.so", image_bytes).string());
    // One image has a debug file, beside it.
    {
        elfdwarf::opened_image_t opened;
        elfdwarf::open_image_file(opened, scratch.path() / "host" / "d5" / "lib5.so");
        scratch.write("host/d5/.debug/" + opened.file.build_id().gnu_debuglink, "debug bytes");
    }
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
    const auto run = [&](const std::string& name, executor_interface_t* executor, bool beside_processing) {
        const capture_directory_t capture{scratch.make_directory(name)};
        elfdwarf::image_arrivals_t arrivals(true);
        collection_t result;
        std::thread processing;
        if (beside_processing) {
            processing = std::thread([&] {
                result.expected = arrivals.expected();
                std::set<std::string> names {"x.ko"};
                for (const auto& [image, size] : result.expected) {
                    names.insert(image);
                }
                for (const std::string& image : names) {
                    arrivals.wait_for_image(image, true);
                    for (const std::string& file : {"images/" + image, "images/debug-files/" + image + ".debug"}) {
                        const boost::filesystem::path path = capture.root / file;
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
                for (std::size_t at; (at = message.find(capture.root.string())) != std::string::npos;) {
                    message.replace(at, capture.root.string().size(), "<capture>");
                }
                result.lines.emplace_back(r.level, message, r.file, r.line);
            }
        }
        if (beside_processing) {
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
    const collection_t serial = run("serial", nullptr, false);
    for (const auto& [name, executor, beside_processing] :
         {std::tuple{"side-by-side", &four, false}, std::tuple{"beside processing", &four, true}}) {
        SCOPED_TRACE(name);
        const collection_t shared = run(name, executor, beside_processing);
        EXPECT_EQ(shared.lines, serial.lines);
        EXPECT_EQ(shared.files, serial.files);
        for (const auto& [file, contents] : shared.seen) {
            const auto found = serial.files.find(file);
            EXPECT_EQ(contents, found == serial.files.end() ? "<none>" : found->second) << file;
        }
        if (beside_processing) {
            EXPECT_EQ(shared.expected.size(), 13u);
            EXPECT_EQ(shared.expected.count("lib20.so"), 1u);
            EXPECT_EQ(shared.seen.size(), 2 * (13u + 1u));
        }
    }
    EXPECT_EQ(serial.files.at("images/lib3.so"), image_bytes);
    EXPECT_EQ(serial.files.at("images/lib20.so"), image_bytes);
    EXPECT_EQ(serial.files.at("images/debug-files/lib5.so.debug"), "debug bytes");
    EXPECT_EQ(serial.files.count("images/x.ko"), 1u);
    // Every image's copy, the refused one and the module's lines are there.
    EXPECT_GE(serial.lines.size(), 14u);
}

TEST_F(collect_images_test, nothing_is_made_for_an_empty_set_and_modules_need_a_locator)
{
    EXPECT_FALSE(collect({}));
    EXPECT_FALSE(boost::filesystem::exists(directory.images));
    EXPECT_FALSE(collect({"x"}));
    EXPECT_TRUE(boost::filesystem::is_directory(directory.debug_files));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(collect_images_test, a_debug_link_that_is_a_path_is_not_followed)
{
    std::string bytes = test::contents_of(system_image);
    const auto app = scratch.write("host/bin/app", bytes);
    elfdwarf::opened_image_t opened;
    elfdwarf::open_image_file(opened, app);
    const std::string link = opened.file.build_id().gnu_debuglink;
    ASSERT_GE(link.size(), 4u);
    const std::string hostile = "../" + link.substr(3);
    bytes.replace(bytes.find(link), link.size(), hostile);
    const auto patched = scratch.write("host/bin/patched", bytes);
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
    const boost::filesystem::path staging = directory.images / ".trelvis-incoming";
    struct case_t {
        std::string name;
        std::function<void()> leave;
        bool replaced;
    };
    const std::vector<case_t> cases = {
        {"cut copies and a link among them",
         [&] {
             scratch.write("capture/images/.trelvis-incoming/copy-0", image_bytes.substr(0, 100));
             scratch.write("capture/images/.trelvis-incoming/copy-7", "");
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
        boost::filesystem::create_directories(directory.images);
        c.leave();
        log.records.clear();

        EXPECT_TRUE(collect({app.string()}));
        EXPECT_EQ(test::contents_of(directory.images / "app"), image_bytes);
        EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::symlink_status(staging)));
        EXPECT_EQ(test::contents_of(outside), "outside");
        const std::string replaced = "WARNING: Replaced \"" + staging.string() + "\" with a new folder as it was not a folder";
        EXPECT_EQ(log.contains(logging::log_level_t::error, replaced), c.replaced) << replaced;
    }
}

TEST_F(collect_images_test, an_image_copied_before_a_stop_gets_its_debug_file_but_another_image_of_its_name_does_not)
{
    const std::string image_bytes = test::contents_of(system_image);
    const auto app = scratch.write("host/bin/app", image_bytes);
    elfdwarf::opened_image_t opened;
    elfdwarf::open_image_file(opened, app);
    scratch.write("host/bin/.debug/" + opened.file.build_id().gnu_debuglink, "debug bytes");
    const boost::filesystem::path debug_file = directory.debug_files / "app.debug";
    struct case_t {
        std::string name;
        std::string earlier_copy;
        bool completed;
    };
    // The stopped run placed the image but not yet its debug file; a different image of the name
    // keeps no debug file of another.
    std::string same_size = image_bytes;
    same_size[same_size.size() / 2] ^= 1;
    for (const case_t& c : {case_t {"this image", image_bytes, true}, case_t {"a larger one", image_bytes + "x", false},
                            case_t {"one of its size", same_size, false}}) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove_all(directory.images);
        scratch.write("capture/images/app", c.earlier_copy);
        log.records.clear();

        EXPECT_FALSE(collect({app.string()}));
        EXPECT_EQ(test::contents_of(directory.images / "app"), c.earlier_copy);
        EXPECT_EQ(boost::filesystem::exists(debug_file), c.completed);
        if (c.completed) {
            EXPECT_EQ(test::contents_of(debug_file), "debug bytes");
        }
        // The image's refusal is reported either way.
        const std::vector<std::string> seen = warnings();
        const std::string prefix = "Failed to process " + app.string() + " due to filesystem exception: ";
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
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto loop = scratch.path() / "host" / "lib" / "loop";
    boost::filesystem::create_symlink(loop, loop);
    const auto missing = scratch.path() / "host" / "lib" / "missing";
    const table_locator_t locator({});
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
    EXPECT_EQ(seen.size(), expected.size() + prefixes.size()) << ::testing::PrintToString(seen);
    for (const std::string& line : expected) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << line;
    }
    for (const std::string& prefix : prefixes) {
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [&](const std::string& w) { return w.rfind(prefix, 0) == 0; }), 1)
            << prefix;
    }
    const auto loop_line = std::find_if(seen.begin(), seen.end(), [&](const std::string& w) { return w.find(loop.string()) != std::string::npos; });
    ASSERT_NE(loop_line, seen.end());
    EXPECT_NE(loop_line->find("Too many levels of symbolic links"), std::string::npos) << *loop_line;
}

}
}
