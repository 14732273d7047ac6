/*
 * Runs process_capture_images over small captures built in scratch folders and checks the records,
 * the warnings and the files below db/image-metadata. Each test of the parameterised fixture runs
 * without an executor, with one that works inline and with threads, so the outcome must not depend
 * on who does the work. For captures that fill up while they are processed, collection_thread_t
 * writes files and settles names in an image_arrivals_t beside the run. The remaining tests check
 * which member names may become folders and how find_debug_file chooses among its candidates.
 */
#include "elf_dwarf_metadata_extractor.hpp"
#include "fixture_images.hpp"
#include "quiet_progress.hpp"

#include "elfdwarf/find_debug_file.hpp"
#include "elfdwarf/image_arrivals.hpp"
#include "elfdwarf/metadata_folder.hpp"
#include "elfdwarf/opened_image.hpp"
#include "elfdwarf/process_capture_images.hpp"
#include "elfdwarf/register_llvm_targets.hpp"

#include "image_metadata/image_metadata_reader.hpp"

#include "core/simple_thread_executor.hpp"
#include "core/filesystem/real_folder.hpp"
#include "core/filesystem/remove_tree.hpp"

#include "test_support/archive/zip_archive_builder.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/folder_snapshot.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace corvane::elfdwarf {
namespace {

std::string fixture(const std::string& relative)
{
    return corvane::test::contents_of(test::fixture_dir() / relative);
}

analysis::images::image_metadata_header_t header_of(const boost::filesystem::path& folder)
{
    const std::string bytes = corvane::test::contents_of(folder / "functions.bin");
    const analysis::images::image_metadata_reader_t reader(
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
    // The header is returned by value, because the bytes and the reader over them end with this
    // function.
    return reader.header();
}

/// Every file below the folder, relative to it, in order.
std::vector<std::string> tree(const boost::filesystem::path& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : boost::filesystem::recursive_directory_iterator(folder)) {
        // symlink_status looks at the entry itself, so a link to a folder is listed as an entry
        // and not passed over as a folder.
        if (!boost::filesystem::is_directory(entry.symlink_status())) {
            files.push_back(entry.path().lexically_relative(folder).string());
        }
    }
    // Directory iteration has no fixed order; sorting makes the lists comparable.
    std::sort(files.begin(), files.end());
    return files;
}

/// Runs each task at once on the calling thread, while saying it runs several side by side: the
/// first worker then takes every image, largest first.
class inline_executor_t final : public executor_interface_t {
public:
    void dispatch(cancellation_predicate_t& predicate, std::unique_ptr<executor_task_t> task) override
    {
        // The task has finished by the time dispatch returns, so nothing overlaps and the order of
        // work is the same in each run.
        task->run(predicate);
    }
    std::size_t concurrency() const noexcept override { return 3; }
};

/// How the images are processed: one after another, largest first by one worker, or on threads.
enum class workers_t { none, largest_first, threads };

// Each test gets its own scratch folder with an empty capture in it. progress gathers warnings
// over the whole test, so a test that runs processing several times clears them in between when it
// counts them.
class process_capture_images_test : public ::testing::TestWithParam<workers_t> {
protected:
    static void SetUpTestSuite() { register_llvm_targets(); }

    executor_interface_t* executor()
    {
        switch (GetParam()) {
        case workers_t::none:
            return nullptr;
        case workers_t::largest_first:
            return &inline_executor;
        case workers_t::threads:
            return &thread_executor;
        }
        return nullptr;
    }

    image_processing_context_t context_for(std::vector<processed_image_t>& results, bool read_debug_info = true)
    {
        // The run adds its records to the caller's vector, which must therefore outlive the
        // context.
        return image_processing_context_t {directory, progress, results, read_debug_info, executor()};
    }

    /// Runs image processing over the names; the records by (name, entry).
    std::map<std::string, processed_image_t> run(const std::set<std::string>& names, bool read_debug_info = true,
                                                 bool expect_complete = true)
    {
        std::vector<processed_image_t> results;
        image_processing_context_t context = context_for(results, read_debug_info);
        const bool completed = process_capture_images(directory, names, [] { return false; }, context);
        EXPECT_EQ(completed, expect_complete);
        // Keys are the name, an exclamation mark and the entry. A plain image has an empty entry,
        // as in "prog!", and an archive member reads "app.apk!lib/a.so". A second record for the
        // same key fails the emplace check.
        std::map<std::string, processed_image_t> by_name;
        for (const processed_image_t& record : results) {
            EXPECT_TRUE(by_name.emplace(record.name + "!" + record.entry, record).second);
        }
        return by_name;
    }

    boost::filesystem::path folder(const std::string& relative) const
    {
        return directory.db / "image-metadata" / relative;
    }

    // The order of these members matters: root is made inside scratch and directory is built from
    // root. They are initialised from top to bottom and destroyed in reverse, so the scratch
    // folder goes last.
    corvane::test::scratch_directory_t scratch;
    boost::filesystem::path root = scratch.make_directory("capture");
    analysis::capture_directory_t directory {root};
    test::quiet_progress_t progress;
    inline_executor_t inline_executor;
    simple_thread_executor_t thread_executor {false};
};

TEST_P(process_capture_images_test, images_and_archive_members_get_their_folders_and_hostile_members_none)
{
    const std::string library = fixture("x86_64-gcc-o2/libfix.so");
    scratch.write("capture/images/libfix.so", library);
    scratch.write("capture/images/prog", fixture("x86_64-gcc-o2/prog"));
    scratch.write("capture/images/notelf", "plain text, not an image");
    scratch.write("capture/images/unlisted.so", library);
    scratch.write("capture/images/debug-files/prog", library);

    // The name has 23 characters, so the sum below is 30 + 23 + 4 = 57. That is odd, and a padding
    // of 4 keeps it odd at 61; an even sum would get 5. The check of data_offset further down
    // confirms the result.
    const std::string stored_name = "lib/x86_64/libstored.so";
    // The data of the stored member starts at an odd offset.
    const std::size_t padding = (30 + stored_name.size() + 4) % 2 == 1 ? 4 : 5;
    corvane::test::zip_archive_builder_t builder;
    builder.add(corvane::test::zip_entry_t::make(stored_name, library).padded(padding))
        .add(corvane::test::zip_entry_t::make("lib/x86_64/libdeflated.so", library).deflated())
        .add(corvane::test::zip_entry_t::make("../evil.so", library))
        .add(corvane::test::zip_entry_t::make("/abs/x.so", library).deflated())
        .add(corvane::test::zip_entry_t::make("lib/dir.so/", ""))
        .add(corvane::test::zip_entry_t::make("lib/X.SO", library))
        .add(corvane::test::zip_entry_t::make("lib/empty.so", "").deflated());
    scratch.write("capture/images/app.apk", builder.build());
    ASSERT_EQ(builder.places()[0].data_offset % 2, 1u);

    // missing.so is named but does not exist and gives neither a record nor a warning. unlisted.so
    // exists but is not named, and no record or folder may appear for it.
    const std::set<std::string> names = {"libfix.so", "prog", "notelf", "app.apk", "missing.so"};
    auto records = run(names);
    // Two plain images and two archive members. notelf fails, and the other members are refused or
    // passed over.
    EXPECT_EQ(records.size(), 4u);
    for (const char* key : {"libfix.so!", "prog!", "app.apk!lib/x86_64/libstored.so", "app.apk!lib/x86_64/libdeflated.so"}) {
        ASSERT_EQ(records.count(key), 1u) << key;
        EXPECT_TRUE(records[key].extracted) << key;
    }
    // debug-files/prog has the image's own name, which is enough to be found. libfix.so has no
    // file there, so its debug path stays empty.
    EXPECT_EQ(records["prog!"].debug_path, (directory.debug_files / "prog").string());
    EXPECT_EQ(records["libfix.so!"].debug_path, "");
    EXPECT_EQ(records["app.apk!lib/x86_64/libstored.so"].path, (directory.images / "app.apk").string());

    // A stored member records where its data starts in the archive. A deflated one has no bytes
    // there that could be read as they are, and records 0.
    EXPECT_EQ(header_of(folder("app.apk/lib/x86_64/libstored.so")).member_offset, builder.places()[0].data_offset);
    EXPECT_EQ(header_of(folder("app.apk/lib/x86_64/libdeflated.so")).member_offset, 0u);
    // The odd member was read from an aligned copy: the same bytes, the same hash.
    EXPECT_EQ(header_of(folder("app.apk/lib/x86_64/libstored.so")).image_hash, header_of(folder("libfix.so")).image_hash);

    // Three files for each of the four images make the 12 counted below. The other 6 are the
    // inputs written above: four plain files, the debug file and the archive.
    EXPECT_EQ(tree(directory.db / "image-metadata"),
              (std::vector<std::string>{"app.apk/lib/x86_64/libdeflated.so/functions.bin",
                                        "app.apk/lib/x86_64/libdeflated.so/inlines.xml",
                                        "app.apk/lib/x86_64/libdeflated.so/sources.xml",
                                        "app.apk/lib/x86_64/libstored.so/functions.bin",
                                        "app.apk/lib/x86_64/libstored.so/inlines.xml",
                                        "app.apk/lib/x86_64/libstored.so/sources.xml", "libfix.so/functions.bin",
                                        "libfix.so/inlines.xml", "libfix.so/sources.xml", "prog/functions.bin",
                                        "prog/inlines.xml", "prog/sources.xml"}));
    // Nothing was written beside the capture or outside its metadata root.
    EXPECT_EQ(tree(scratch.path()).size(), 12u + 6u);
    EXPECT_FALSE(boost::filesystem::exists("/abs/x.so"));

    // Only the two members with unsafe names and the file that is no image are worth a warning.
    // The folder member, the one ending in .SO and the empty one are passed over in silence.
    ASSERT_EQ(progress.warnings.size(), 3u);
    EXPECT_EQ(progress.warnings[0].rfind("Skipping member \"../evil.so\" of ", 0), 0u) << progress.warnings[0];
    EXPECT_EQ(progress.warnings[1].rfind("Skipping member \"/abs/x.so\" of ", 0), 0u) << progress.warnings[1];
    EXPECT_EQ(progress.warnings[2].rfind("Failed to process \"notelf\" due to ELF/DWARF exception: ", 0), 0u)
        << progress.warnings[2];

    // A second run reuses every folder untouched.
    std::map<std::string, std::time_t> times;
    for (const std::string& file : tree(directory.db)) {
        times[file] = boost::filesystem::last_write_time(directory.db / file);
    }
    progress.warnings.clear();
    records = run(names);
    EXPECT_EQ(records.size(), 4u);
    // The inputs and settings are unchanged, so every record must say that the stored metadata was
    // reused.
    for (const auto& [key, record] : records) {
        EXPECT_FALSE(record.extracted) << key;
    }
    for (const auto& [file, time] : times) {
        EXPECT_EQ(boost::filesystem::last_write_time(directory.db / file), time) << file;
    }
}

TEST_P(process_capture_images_test, a_failed_member_leaves_the_folder_of_a_member_named_below_it)
{
    const std::string library = fixture("x86_64-gcc-o2/libfix.so");
    struct case_t {
        const char* name;
        std::vector<std::pair<std::string, std::string>> members;
        std::vector<std::string> files;
    };
    const std::vector<std::string> inner = {"app.apk/a.so/b.so/functions.bin", "app.apk/a.so/b.so/inlines.xml",
                                            "app.apk/a.so/b.so/sources.xml"};
    const std::vector<std::string> outer = {"app.apk/a.so/functions.bin", "app.apk/a.so/inlines.xml",
                                            "app.apk/a.so/sources.xml"};
    // The folder of member a.so also holds the folder of member a.so/b.so. Whichever of the two
    // fails, and in whichever order, clearing up after it may remove only its own files.
    const case_t cases[] = {
        {"the outer member fails after the inner one", {{"a.so/b.so", library}, {"a.so", "not an image"}}, inner},
        {"the outer member fails first", {{"a.so", "not an image"}, {"a.so/b.so", library}}, inner},
        {"the inner member fails", {{"a.so", library}, {"a.so/b.so", "not an image"}}, outer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases use the same archive path, so metadata left by the case before must go first
        // or it would show up in the tree.
        boost::filesystem::remove_all(directory.db);
        corvane::test::zip_archive_builder_t builder;
        for (const auto& [name, contents] : c.members) {
            builder.add(corvane::test::zip_entry_t::make(name, contents));
        }
        scratch.write("capture/images/app.apk", builder.build());
        progress.warnings.clear();
        run({"app.apk"});
        // Compares the whole tree, so files left behind by the failed member would show as well as
        // lost ones of the good member.
        EXPECT_EQ(tree(directory.db / "image-metadata"), c.files);
        EXPECT_EQ(progress.warnings.size(), 1u);
    }
}

TEST_P(process_capture_images_test, each_input_of_the_stored_hashes_alone_forces_extraction)
{
    scratch.write("capture/images/a.so", fixture("x86_64-gcc-o2/libfix.so"));
    scratch.write("capture/images/b.so", fixture("x86_64-gcc-o2/libfix.so"));
    // Fills both folders first. b.so is never changed by the cases and serves as the control that
    // has to be reused each time.
    run({"a.so", "b.so"});
    struct case_t {
        const char* name;
        std::function<void()> change;
        bool read_debug_info;
    };
    // The cases build on each other. The first replaces a.so by the clang build, the second adds
    // that same build as its debug file, and the third changes the debug file by one byte. Each
    // starts from metadata brought up to date at the end of the case before, so exactly one input
    // differs.
    const std::vector<case_t> cases = {
        {"image bytes", [&] { scratch.write("capture/images/a.so", fixture("x86_64-clang-o2/libfix.so")); }, true},
        // The image itself serves as its debug file; a byte more after it still reads the same.
        {"debug file added", [&] { scratch.write("capture/images/debug-files/a.so.debug", fixture("x86_64-clang-o2/libfix.so")); }, true},
        {"debug file replaced",
         [&] { scratch.write("capture/images/debug-files/a.so.debug", fixture("x86_64-clang-o2/libfix.so") + '\0'); },
         true},
        {"cut functions.bin left by an interrupted run",
         [&] {
             // The contents are read before the file is removed. Its first half is then left under
             // the .partial name, with no functions.bin beside it, as if writing had stopped
             // midway.
             const std::string whole = corvane::test::contents_of(folder("a.so/functions.bin"));
             boost::filesystem::remove(folder("a.so/functions.bin"));
             scratch.write("capture/db/image-metadata/a.so/functions.bin.partial", whole.substr(0, whole.size() / 2));
         },
         true},
        {"sources.xml missing", [&] { boost::filesystem::remove(folder("a.so/sources.xml")); }, true},
        {"inlines.xml missing", [&] { boost::filesystem::remove(folder("a.so/inlines.xml")); }, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        progress.warnings.clear();
        c.change();
        auto records = run({"a.so", "b.so"}, c.read_debug_info);
        EXPECT_TRUE(records["a.so!"].extracted);
        EXPECT_EQ(progress.warnings, std::vector<std::string>());
        EXPECT_FALSE(records["b.so!"].extracted);
        // A leftover partial file must not outlive a completed extraction.
        EXPECT_FALSE(boost::filesystem::exists(folder("a.so/functions.bin.partial")));
        // An immediate second run has to reuse a.so, which shows that the changed input is now
        // part of what is stored. It also gives the next case a current starting point.
        EXPECT_TRUE(run({"a.so", "b.so"})["a.so!"].extracted == false);
    }
    // The reading of debug information is a setting of the stored metadata too.
    auto records = run({"a.so", "b.so"}, false);
    // The setting applies to the run as a whole, so here the control is extracted again too.
    EXPECT_TRUE(records["a.so!"].extracted);
    EXPECT_TRUE(records["b.so!"].extracted);
    EXPECT_FALSE(header_of(folder("a.so")).read_debug_info);
}

TEST_P(process_capture_images_test, a_cancelled_run_starts_no_image)
{
    scratch.write("capture/images/a.so", fixture("x86_64-gcc-o2/libfix.so"));
    scratch.write("capture/images/b.so", fixture("x86_64-gcc-o2/libfix.so"));
    std::vector<processed_image_t> results;
    image_processing_context_t context = context_for(results);
    // The predicate says cancelled from the very first call. The run must return false before it
    // creates even the db folder.
    EXPECT_FALSE(process_capture_images(directory, {"a.so", "b.so"}, [] { return true; }, context));
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(boost::filesystem::exists(directory.db));
}

TEST_P(process_capture_images_test, a_link_on_the_way_to_a_metadata_folder_is_replaced_by_a_folder_never_written_through)
{
    scratch.write("capture/images/app.apk",
                  corvane::test::zip_archive_builder_t()
                      .add(corvane::test::zip_entry_t::make("lib/a.so", fixture("x86_64-gcc-o2/libfix.so")))
                      .build());
    const auto elsewhere = scratch.make_directory("elsewhere");
    scratch.write("elsewhere/a.so/functions.bin", "keep");
    const auto before = corvane::test::folder_snapshot(elsewhere);
    // The link is tried at every level from db down to the member's own folder. At
    // db/image-metadata/app.apk/lib it leads exactly to elsewhere/a.so/functions.bin, so writing
    // through it would replace "keep" and change the snapshot.
    for (const char* linked : {"db", "db/image-metadata", "db/image-metadata/app.apk", "db/image-metadata/app.apk/lib",
                               "db/image-metadata/app.apk/lib/a.so"}) {
        SCOPED_TRACE(linked);
        progress.warnings.clear();
        (void)filesystem::remove_tree(directory.db);
        const boost::filesystem::path link = root / linked;
        boost::filesystem::create_directories(link.parent_path());
        boost::filesystem::create_directory_symlink(elsewhere, link);

        const auto records = run({"app.apk"});
        ASSERT_EQ(records.count("app.apk!lib/a.so"), 1u);
        EXPECT_TRUE(records.at("app.apk!lib/a.so").extracted);
        EXPECT_TRUE(boost::filesystem::is_regular_file(folder("app.apk/lib/a.so/functions.bin")));
        EXPECT_EQ(corvane::test::folder_snapshot(elsewhere), before);
        // Exactly one warning, naming the link itself, whatever the depth at which it was found.
        EXPECT_EQ(progress.warnings, std::vector<std::string> {filesystem::replaced_folder_warning(link)});
    }
}

TEST_P(process_capture_images_test, links_and_fifos_in_a_stale_metadata_folder_are_replaced_never_written_through)
{
    scratch.write("capture/images/a.so", fixture("x86_64-gcc-o2/libfix.so"));
    const auto elsewhere = scratch.make_directory("elsewhere");
    // These are names that extraction writes inside an image's folder. functions.bin goes by its
    // .partial name while it is being written, so that is the one to occupy.
    for (const char* name : {"functions.bin.partial", "inlines.xml", "sources.xml"}) {
        scratch.write(std::string("elsewhere/") + name, "keep");
    }
    const auto before = corvane::test::folder_snapshot(elsewhere);
    struct case_t {
        std::string name;
        bool fifo;
    };
    for (const case_t& c : {case_t {"links to files elsewhere", false}, case_t {"FIFOs", true}}) {
        SCOPED_TRACE(c.name);
        (void)filesystem::remove_tree(directory.db);
        boost::filesystem::create_directories(folder("a.so"));
        for (const char* name : {"functions.bin.partial", "inlines.xml", "sources.xml"}) {
            // Opening a FIFO for writing blocks until someone reads from it, so writing through
            // one would hang the run and not just spoil a file.
            if (c.fifo) {
                ASSERT_TRUE(corvane::test::make_fifo(folder("a.so") / name));
            }
            else {
                boost::filesystem::create_symlink(elsewhere / name, folder("a.so") / name);
            }
        }

        EXPECT_TRUE(run({"a.so"})["a.so!"].extracted);
        // A replaced file inside the image's own folder goes without a warning, unlike a replaced
        // link on the way to that folder.
        EXPECT_EQ(progress.warnings, std::vector<std::string>());
        EXPECT_EQ(corvane::test::folder_snapshot(elsewhere), before);
        EXPECT_EQ(tree(folder("a.so")), (std::vector<std::string> {"functions.bin", "inlines.xml", "sources.xml"}));
        for (const char* name : {"functions.bin", "inlines.xml", "sources.xml"}) {
            // symlink_status does not follow links, so a surviving link to a regular file would
            // fail here.
            EXPECT_TRUE(boost::filesystem::is_regular_file(boost::filesystem::symlink_status(folder("a.so") / name)))
                << name;
        }
    }
}

TEST_P(process_capture_images_test, archive_members_whose_names_the_system_cannot_take_are_skipped_with_a_warning)
{
    const std::string image = fixture("x86_64-gcc-o2/libfix.so");
    // The component has 256 + 3 = 259 bytes, above the limit of 255, while the name as a whole
    // stays short.
    const std::string long_component = "lib/" + std::string(256, 'c') + ".so";
    std::string long_path;
    // Each round adds 201 bytes, so 21 rounds give 4,221, the first length above 4,096. Every
    // component has only 200 bytes, which leaves the total length as the one reason to refuse the
    // name.
    while (long_path.size() <= 4096) {
        long_path += std::string(200, 'p') + "/";
    }
    long_path += "x.so";
    scratch.write("capture/images/app.apk", corvane::test::zip_archive_builder_t()
                                                .add(corvane::test::zip_entry_t::make(long_component, image))
                                                .add(corvane::test::zip_entry_t::make(long_path, image))
                                                .add(corvane::test::zip_entry_t::make("lib/a.so", image))
                                                .build());

    const auto records = run({"app.apk"});
    // The two refused members must not keep the good one behind them from being processed.
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(records.count("app.apk!lib/a.so"), 1u);
    ASSERT_EQ(progress.warnings.size(), 2u);
    EXPECT_EQ(progress.warnings[0].find("Skipping member \"" + long_component + "\" of "), 0u) << progress.warnings[0];
    EXPECT_NE(progress.warnings[0].find("a component of its name is longer than 255 bytes"), std::string::npos);
    EXPECT_NE(progress.warnings[1].find("its name is longer than 4096 bytes"), std::string::npos) << progress.warnings[1];
}

TEST_P(process_capture_images_test, warnings_and_records_come_in_listing_order_whichever_image_was_done_first)
{
    // Largest first, the images are taken in the order b, c, a.
    scratch.write("capture/images/a", "not an image");
    // b has 65,536 bytes and c 4,096 against the 12 of a, so the order of work differs from the
    // listing order that the warnings must follow.
    scratch.write("capture/images/b", std::string(1 << 16, 'b'));
    scratch.write("capture/images/c", std::string(1 << 12, 'c'));
    scratch.write("capture/images/d.so", fixture("x86_64-gcc-o2/libfix.so"));
    scratch.write("capture/images/e.so", fixture("x86_64-gcc-o2/libfix.so"));
    std::vector<processed_image_t> results;
    image_processing_context_t context = context_for(results);
    EXPECT_TRUE(process_capture_images(directory, {"a", "b", "c", "d.so", "e.so"}, [] { return false; }, context));
    std::vector<std::string> names;
    for (const processed_image_t& record : results) {
        names.push_back(record.name);
    }
    // The failed images leave warnings but no records.
    EXPECT_EQ(names, (std::vector<std::string> {"d.so", "e.so"}));
    ASSERT_EQ(progress.warnings.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string start = "Failed to process \"" + std::string(1, static_cast<char>('a' + i)) + "\" due to";
        EXPECT_EQ(progress.warnings[i].rfind(start, 0), 0u) << progress.warnings[i];
    }
}

/// Keeps the image names and warnings reported, in the order they came.
class ordered_progress_t final : public progress_callback_t {
public:
    void on_progress_text(const std::string& text, const std::string&) override { reports.push_back("image " + text); }
    void on_percent(std::uint8_t) override {}
    void on_warning(const std::string& text) override { reports.push_back("warning " + text); }

    // Images and warnings share one list, so a comparison also covers how they follow one another.
    std::vector<std::string> reports;
};

/// A new folder below scratch whose path is exactly length bytes long.
boost::filesystem::path folder_of_length(const corvane::test::scratch_directory_t& scratch, std::size_t length)
{
    boost::filesystem::path folder = scratch.path();
    EXPECT_LT(folder.string().size() + 2, length);
    // Whole components of 200 bytes and a separator are added while more than 201 bytes are
    // missing, which keeps the last component at 200 bytes or fewer. From a scratch path of 30
    // bytes to a length of 3,900, that makes 19 of them, reaching 3,849, and a last one of 50.
    while (length - folder.string().size() > 201) {
        folder /= std::string(200, 'd');
    }
    folder /= std::string(length - folder.string().size() - 1, 'e');
    boost::filesystem::create_directories(folder);
    EXPECT_EQ(folder.string().size(), length);
    return folder;
}

TEST_P(process_capture_images_test, a_metadata_file_the_system_cannot_create_ends_the_run_at_its_image_as_it_would_in_turn)
{
    // The longest path the system takes is 4095 bytes. In a capture 3,900 bytes deep, b's
    // metadata folder takes 4,080 and can be made, but its functions.bin.partial would take
    // 4,102: writing b's metadata fails, an environment failure and no fault of the image.
    const boost::filesystem::path capture = folder_of_length(scratch, 3900);
    // "/db/image-metadata/" has 19 bytes, so this is 4080 - 3900 - 19 - 3 = 158 letters and ".so".
    // The name is 161 bytes long, still short enough for one component.
    const std::string b = std::string(4080 - 3900 - std::string("/db/image-metadata/").size() - 3, 'b') + ".so";
    ASSERT_EQ((capture / "db" / "image-metadata" / b).string().size(), 4080u);
    const std::string image = fixture("x86_64-gcc-o2/libfix.so");
    const auto write = [&](const std::string& name, const std::string& contents) {
        std::ofstream((capture / "images" / name).string(), std::ios::binary) << contents;
    };
    boost::filesystem::create_directories(capture / "images");
    write("a.so", image);
    write(b, image);
    // The largest, listed after the failing image: it may be processed, but is never reported.
    write("c", std::string(1 << 20, 'c'));

    const analysis::capture_directory_t deep {capture};
    ordered_progress_t reports;
    std::vector<processed_image_t> results;
    image_processing_context_t context {deep, reports, results, true, executor()};
    try {
        process_capture_images(deep, {"a.so", b, "c"}, [] { return false; }, context);
        ADD_FAILURE() << "the run went on past " << b;
    }
    catch (const std::system_error& e) {
        // The error has to leave process_capture_images with its own code. Had it been handled
        // like a faulty image, the run would have gone on with a warning.
        EXPECT_EQ(e.code(), std::errc::filename_too_long) << e.what();
    }
    // The image before the failing one keeps its record, just as if the images had been processed
    // strictly in turn.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].name, "a.so");
    // b is announced but gets no record. c is not mentioned, although a worker that goes by size
    // takes it first.
    EXPECT_EQ(reports.reports, (std::vector<std::string> {"image a.so", "image " + b}));
    // a's metadata is complete; b's folder holds nothing.
    EXPECT_TRUE(boost::filesystem::is_regular_file(capture / "db" / "image-metadata" / "a.so" / "functions.bin"));
    EXPECT_TRUE(boost::filesystem::is_empty(capture / "db" / "image-metadata" / b));
}

/// What image collection does to the capture in one step, after waiting a while (or, first,
/// for a file that processing writes): a file written (or its second half appended), then a
/// name settled.
struct arrival_step_t {
    // Relative to the capture's root; an empty path writes nothing.
    std::string file = {};
    std::string contents = {};
    bool append = false;
    // An empty name settles nothing, as for a file of which only the first half has been written.
    std::string settles = {};
    // Passed to settle and also used at the end: if it is false in every step, no file joins.
    bool collected = true;
    bool delayed = true;
    /// Waited for, up to a few seconds.
    boost::filesystem::path awaited = {};
};

/// Writes the steps into the capture on a thread of its own, as collection copies beside image
/// processing, announcing the names first and finishing, when it collected anything, with every
/// file of the images folder joining, as when every image is wanted. Its constructor returns
/// once the steps that are not delayed are done. Every file gets one time, so that each run's
/// sources.xml reads the same.
class collection_thread_t {
public:
    collection_thread_t(const analysis::capture_directory_t& directory, image_arrivals_t& arrivals,
                        std::map<std::string, std::uintmax_t> expected, bool modules, std::vector<arrival_step_t> steps,
                        bool abandons = false)
    {
        std::promise<void> started;
        std::future<void> start = started.get_future();
        // directory and arrivals are captured by reference and must outlive the thread. The other
        // values are moved in, and the lambda is mutable because it sets the promise and advances
        // awaited_all.
        thread_ = std::thread([this, &directory, &arrivals, expected = std::move(expected), modules, steps = std::move(steps),
                               abandons, started = std::move(started)]() mutable {
            arrivals.expect(expected, modules);
            bool starting = true;
            for (const arrival_step_t& step : steps) {
                // The first delayed step lets the constructor return. starting guards the promise,
                // since setting it a second time would throw.
                if (starting && step.delayed) {
                    started.set_value();
                    starting = false;
                }
                if (step.delayed) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                }
                if (!step.awaited.empty()) {
                    // The wait has a limit of five seconds. If processing never writes the file,
                    // awaited_all turns false and the thread goes on, so the test fails and does
                    // not hang.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (!boost::filesystem::exists(step.awaited) && std::chrono::steady_clock::now() < until) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    awaited_all = awaited_all && boost::filesystem::exists(step.awaited);
                }
                if (!step.file.empty()) {
                    // The file is written before its name settles, because a waiting worker may
                    // read it as soon as the name has settled.
                    write_step(directory.root / step.file, step);
                }
                if (!step.settles.empty()) {
                    arrivals.settle(step.settles, step.collected);
                }
            }
            // With no delayed step, nothing above has set the promise, and the constructor would
            // wait forever.
            if (starting) {
                started.set_value();
            }
            if (abandons) {
                arrivals.abandon();
                return;
            }
            std::set<std::string> joined;
            // If no step collected anything, the joined set stays empty even when files from
            // before lie in the folder.
            const bool collected =
                std::any_of(steps.begin(), steps.end(), [](const arrival_step_t& step) { return step.collected; });
            for (const auto& entry : boost::filesystem::directory_iterator(directory.images)) {
                boost::system::error_code ec;
                // Only regular files with contents join. The debug-files folder, which also lies
                // in the images folder, is left out by this check.
                if (collected && boost::filesystem::is_regular_file(entry.status(ec))
                    && boost::filesystem::file_size(entry.path()) != 0) {
                    joined.insert(entry.path().filename().string());
                }
            }
            arrivals.finish(joined);
        });
        start.wait();
    }
    // Destroying a std::thread that is still joinable ends the process, so the destructor joins
    // even when a test has left early.
    ~collection_thread_t() { join(); }

    void join()
    {
        // Allows a test to join before it reads awaited_all and the destructor to call this again.
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    static void write_step(const boost::filesystem::path& path, const arrival_step_t& step)
    {
        boost::filesystem::create_directories(path.parent_path());
        std::ofstream(path.string(), std::ios::binary | (step.append ? std::ios::app : std::ios::trunc)) << step.contents;
        // The time is set after the write, which would otherwise move it; an appended half gets
        // the same time as the first.
        boost::filesystem::last_write_time(path, 1000000000);
    }

    /// Whether every file awaited came before collection went on (read once joined).
    bool awaited_all = true;

private:
    std::thread thread_;
};

/// The records of a run as text, in order.
std::vector<std::string> described(const std::vector<processed_image_t>& results)
{
    std::vector<std::string> lines;
    for (const processed_image_t& r : results) {
        lines.push_back(r.name + "|" + r.entry + "|" + r.path + "|" + r.debug_path + "|" + (r.extracted ? "extracted" : "reused"));
    }
    return lines;
}

TEST_P(process_capture_images_test, images_processed_as_collection_copies_them_in_come_out_as_from_the_complete_folder)
{
    const std::string stripped = fixture("x86_64-gcc-stripped/libfix.so");
    const std::string debug = fixture("x86_64-gcc-stripped/libfix.so.debug");
    const std::string half = stripped.substr(0, stripped.size() / 2);
    // Processing starts with half of libfix.so there; its other half and its debug file come
    // later. alt.so is a copy of it whose link names that debug file, which it finds only once
    // libfix.so's collection is over. gone.so never comes, notes is no image; x.ko is a kernel
    // module, which collection names only once found. old.so was there before collection.
    // With workers side by side, prog is analysed before collection goes on to the debug file.
    const bool side_by_side = GetParam() == workers_t::threads;
    const std::vector<arrival_step_t> steps = {
        {"images/libfix.so", half, false, "", true, false},
        {"images/alt.so", stripped, false, "alt.so"},
        {"images/prog", fixture("x86_64-gcc-o2/prog"), false, "prog"},
        {"images/libfix.so", stripped.substr(half.size()), true, "", true, true,
         side_by_side ? folder("prog/functions.bin") : boost::filesystem::path()},
        {"images/debug-files/libfix.so.debug", debug, false, "libfix.so"},
        {"images/notes", "not an image", false, "notes", false},
        {"", "", false, "gone.so", false},
        {"images/x.ko", fixture("kernel/x.ko"), false, ""},
    };
    // As expected, alt.so is the largest: a worker takes it first.
    const std::map<std::string, std::uintmax_t> expected = {
        {"alt.so", 2 << 20}, {"libfix.so", stripped.size()}, {"prog", 1}, {"notes", 12}, {"gone.so", 1 << 20}};
    // Puts both passes on the same ground: no metadata, no debug files, and old.so as the only
    // image, with the fixed time.
    const auto write_old = [&] {
        boost::filesystem::remove_all(directory.db);
        boost::filesystem::remove_all(directory.images);
        collection_thread_t::write_step(directory.images / "old.so", {"", fixture("x86_64-clang-o2/libfix.so")});
    };

    // The folder as collection leaves it, processed whole.
    write_old();
    // Plays the same steps without pauses or settling. The order still counts, since the second
    // half of libfix.so is appended to the first.
    for (const arrival_step_t& step : steps) {
        if (!step.file.empty()) {
            collection_thread_t::write_step(root / step.file, step);
        }
    }
    ordered_progress_t whole_reports;
    std::vector<processed_image_t> whole_results;
    image_processing_context_t whole {directory, whole_reports, whole_results, true, executor()};
    ASSERT_TRUE(process_capture_images(directory, {"old.so", "alt.so", "libfix.so", "prog", "notes", "x.ko"},
                                       [] { return false; }, whole));
    // The snapshot is taken now because the second pass begins by removing the db folder.
    const auto whole_metadata = corvane::test::folder_snapshot(directory.db);
    // Five of the six names give records; notes is no image and leaves only a warning.
    ASSERT_EQ(whole_results.size(), 5u);
    EXPECT_EQ(whole_results[0].name, "alt.so");
    EXPECT_EQ(whole_results[0].debug_path, (directory.debug_files / "libfix.so.debug").string());

    // The same while the files arrive.
    write_old();
    image_arrivals_t arrivals(true);
    ordered_progress_t reports;
    std::vector<processed_image_t> results;
    image_processing_context_t context {directory, reports, results, true, executor(), nullptr, &arrivals};
    collection_thread_t collection(directory, arrivals, expected, true, steps);
    // Only old.so is named from the start. The other images can reach the run only through
    // arrivals.
    EXPECT_TRUE(process_capture_images(directory, {"old.so"}, [] { return false; }, context));
    // Joined before the comparison, which makes it valid to read awaited_all.
    collection.join();
    EXPECT_TRUE(collection.awaited_all) << "prog was not analysed while collection went on";
    // Records, reports and metadata must all match the pass over the complete folder, in contents
    // and in order, although the files arrived in between.
    EXPECT_EQ(described(results), described(whole_results));
    EXPECT_EQ(reports.reports, whole_reports.reports);
    EXPECT_EQ(corvane::test::folder_snapshot(directory.db), whole_metadata);
}

TEST_P(process_capture_images_test, nothing_is_reported_when_collection_fails_or_the_run_is_cancelled)
{
    struct case_t {
        const char* name;
        bool abandons;
        bool cancelled;
        bool completed;
    };
    // A failed collection still counts as a completed run, because processing itself was not
    // stopped; only cancelling makes it return false.
    const case_t cases[] = {
        {"collection fails", true, false, true},
        {"cancelled", false, true, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove_all(directory.images);
        image_arrivals_t arrivals(true);
        ordered_progress_t reports;
        std::vector<processed_image_t> results;
        image_processing_context_t context {directory, reports, results, true, executor(), nullptr, &arrivals};
        {
            collection_thread_t collection(directory, arrivals, {{"a.so", 1}, {"b.so", 1}}, false,
                                           {{"images/a.so", fixture("x86_64-gcc-o2/libfix.so"), false, "a.so"},
                                            {"images/b.so", "not an image", false, "b.so"}},
                                           c.abandons);
            // Nothing is named here, so the images could come only from arrivals. The collection
            // thread is joined at the end of this block, before the results are checked.
            EXPECT_EQ(process_capture_images(directory, {}, [&] { return c.cancelled; }, context), c.completed);
        }
        EXPECT_TRUE(results.empty());
        EXPECT_TRUE(reports.reports.empty());
    }
}

TEST_P(process_capture_images_test, with_nothing_named_and_nothing_collected_the_folder_is_not_even_listed)
{
    // A link that leads to itself: a listing of the folder would warn of it.
    boost::filesystem::create_directories(directory.images);
    // Resolving this link fails because it names itself, so a listing that looks at the entry
    // leaves a trace in the log.
    boost::filesystem::create_symlink("loop", directory.images / "loop");
    image_arrivals_t arrivals(true);
    ordered_progress_t reports;
    std::vector<processed_image_t> results;
    image_processing_context_t context {directory, reports, results, true, executor(), nullptr, &arrivals};
    const corvane::test::recording_log_sink_t log(logging::log_level_t::warning);
    // a.so settles as not collected and is the only step, so the final list is empty and there is
    // no image to look for.
    collection_thread_t collection(directory, arrivals, {{"a.so", 1}}, false, {{"", "", false, "a.so", false}});
    EXPECT_TRUE(process_capture_images(directory, {}, [] { return false; }, context));
    collection.join();
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(reports.reports.empty());
    EXPECT_EQ(log.messages(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(workers, process_capture_images_test,
                         ::testing::Values(workers_t::none, workers_t::largest_first, workers_t::threads));

TEST(metadata_folder, only_plain_relative_names_may_name_folders)
{
    struct case_t {
        std::string name;
        bool plain;
    };
    // "..so" is plain, because only a component that is exactly a dot or two dots is refused. The
    // name with a zero byte is built with its length of 6, or it would end after the first letter.
    const std::vector<case_t> cases = {
        {"lib/abi64/libx.so", true}, {"x.so", true},          {"..so", true},
        {"../evil.so", false},           {"lib/../../x.so", false}, {"/abs/x.so", false},
        {"lib//x.so", false},            {"./x.so", false},       {"lib/.", false},
        {"lib\\x.so", false},            {"C:x.so", false},       {std::string("a\0b.so", 6), false},
        {"", false},                     {"lib/", false},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(is_plain_relative_path(c.name), c.plain) << c.name;
    }
}

class find_debug_file_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { register_llvm_targets(); }

    void SetUp() override
    {
        image = scratch.write("image", fixture("x86_64-gcc-stripped/libfix.so"));
        debug = scratch.make_directory("debug");
        const std::string text = corvane::test::contents_of(test::fixture_dir() / "x86_64-gcc-stripped/libfix.so");
        // Makes sure that the stripped fixture really names libfix.so.debug as its debug file; the
        // link candidates and the patched link below depend on it.
        ASSERT_NE(text.find("libfix.so.debug"), std::string::npos);
    }

    std::string build_id() const
    {
        // The image is opened here to read its build ID, so the tests hold no fixed value and
        // follow whatever the fixture was built with.
        opened_image_t opened;
        open_image_file(opened, image);
        return opened.file.build_id().build_id;
    }

    corvane::test::scratch_directory_t scratch;
    boost::filesystem::path image;
    boost::filesystem::path debug;
};

TEST_F(find_debug_file_test, each_candidate_is_found_alone_and_the_earlier_wins)
{
    const std::string b = build_id();
    // Two characters are split off as a folder name below, and something must be left for the file
    // name.
    ASSERT_GT(b.size(), 2u);
    // The names made from the build ID come first, then those from the image's debug link, then
    // those from the name passed in.
    const std::vector<std::string> candidates = {
        b + ".debug", b + ".dbg", b.substr(0, 2) + "/" + b.substr(2) + ".debug", b.substr(2) + ".debug",
        "libfix.so.debug", "libfix.so.debug.debug", "libfix.so.debug.dbg", "name", "name.debug", "name.dbg",
    };
    for (const std::string& candidate : candidates) {
        SCOPED_TRACE(candidate);
        // Each candidate has to be found with no other file present, so the folder is emptied
        // every time.
        boost::filesystem::remove_all(debug);
        scratch.write("debug/" + candidate, "debug bytes");
        EXPECT_EQ(find_debug_file(debug, image, "name"), debug / candidate);
        // An empty file of an earlier candidate is passed over.
        if (&candidate != &candidates.front()) {
            scratch.write("debug/" + candidates.front(), "");
            EXPECT_EQ(find_debug_file(debug, image, "name"), debug / candidate);
        }
    }
    // All present: the build ID's name wins over the link's and the image's.
    for (const std::string& candidate : candidates) {
        scratch.write("debug/" + candidate, "debug bytes");
    }
    EXPECT_EQ(find_debug_file(debug, image, "name"), debug / candidates.front());
    boost::filesystem::remove_all(debug);
    scratch.make_directory("debug");
    // With no candidate present, and on the next line with a file that is not ELF at all, the
    // answer is an empty path and not an exception.
    EXPECT_EQ(find_debug_file(debug, image, "name"), boost::filesystem::path());
    EXPECT_EQ(find_debug_file(debug, scratch.write("text", "not elf"), "text"), boost::filesystem::path());
}

TEST_F(find_debug_file_test, a_link_that_is_a_path_is_not_followed)
{
    std::string bytes = corvane::test::contents_of(image);
    const std::size_t at = bytes.find("libfix.so.debug");
    // Both names have 15 characters, so nothing after the link moves and the ELF offsets stay
    // valid.
    bytes.replace(at, 15, "../fix.so.debug");
    const auto hostile = scratch.write("hostile", bytes);
    // The file lies in the folder above debug, exactly where the patched link would lead, so
    // following it would find a file and return a path.
    scratch.write("fix.so.debug", "outside the debug folder");
    EXPECT_EQ(find_debug_file(debug, hostile, "hostile"), boost::filesystem::path());
}

}
}
