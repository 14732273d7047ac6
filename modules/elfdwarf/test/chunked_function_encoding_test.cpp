/*
 * Checks that splitting one extraction among spare workers changes nothing in its output. Each
 * image is extracted once with default sharing as the reference, then again with several worker
 * counts, chunk sizes and stretch sizes, and the warnings and the three output files are compared
 * as strings. A second test counts how often the cancellation question is asked in a full run and
 * cancels the next run at half that count. Both tests end by taking workers from the pool, to see
 * that an extraction hands back what it took, also when it is cancelled.
 */
#include "fixture_images.hpp"
#include "quiet_progress.hpp"

#include "elfdwarf/extract_image_metadata.hpp"
#include "elfdwarf/register_llvm_targets.hpp"
#include "elfdwarf/spare_workers.hpp"

#include "core/simple_thread_executor.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::elfdwarf {
namespace {

struct listed_image_t {
    boost::filesystem::path path;
    // Empty when the image has no separate debug file; extract() then passes a null debug image.
    boost::filesystem::path debug_file;
};

/// Every test image that extracts, with its debug file, and the C and C++ runtimes of the machine.
std::vector<listed_image_t> images()
{
    std::vector<listed_image_t> listed;
    std::ifstream manifest((test::fixture_dir() / "fixtures.txt").string());
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        std::string name, arch, compiler, expectation, debug_file;
        // The debug file is an optional fifth field. On a line with four fields the last read
        // fails and leaves the string empty.
        fields >> name >> arch >> compiler >> expectation >> debug_file;
        if (expectation == "ok") {
            listed.push_back({test::fixture_dir() / name, debug_file.empty() ? "" : test::fixture_dir() / debug_file});
        }
    }
    for (const char* runtime : {"/lib/x86_64-linux-gnu/libc.so.6", "/lib/x86_64-linux-gnu/libstdc++.so.6"}) {
        // A runtime that this machine lacks is skipped, so the list differs between machines.
        if (boost::filesystem::exists(runtime)) {
            listed.push_back({runtime, ""});
        }
    }
    return listed;
}

// What one run leaves behind, held in memory so that two runs can be compared after both have
// ended.
struct extraction_t {
    bool completed = false;
    std::vector<std::string> warnings;
    /// functions.bin, inlines.xml and sources.xml.
    std::vector<std::string> files;
};

extraction_t extract(const listed_image_t& listed,
                     const boost::filesystem::path& out,
                     const function_sharing_t& sharing,
                     const std::function<bool()>& is_cancelled = [] { return false; })
{
    const std::vector<std::byte> bytes = test::read_bytes(listed.path);
    // Declared outside the branch so that the debug bytes live until the extraction below has
    // returned.
    std::vector<std::byte> debug_bytes;
    std::optional<image_t> debug;
    if (!listed.debug_file.empty()) {
        debug_bytes = test::read_bytes(listed.debug_file);
        debug = image_t {debug_bytes, listed.debug_file.string(), "", 0};
    }
    // One name for both runs: the path is recorded in sources.xml.
    const image_t image {bytes, listed.path.string(), "", 0};
    test::quiet_progress_t progress;
    extraction_t result;
    result.completed =
        extract_image_metadata(image, debug ? &*debug : nullptr, out, progress, is_cancelled, true, sharing);
    result.warnings = progress.warnings;
    for (const char* name : {"functions.bin", "inlines.xml", "sources.xml"}) {
        // A missing file becomes an empty string and keeps its place, so files[0] is functions.bin
        // in each result, also after a cancelled run.
        result.files.push_back(boost::filesystem::exists(out / name) ? corvane::test::contents_of(out / name) : "");
    }
    return result;
}

class chunked_function_encoding_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { register_llvm_targets(); }

    // GoogleTest builds a new fixture object for each test, so neither directories nor executor
    // carry over. The executor is declared last and therefore destroyed before the scratch
    // directory.
    corvane::test::scratch_directory_t scratch;
    simple_thread_executor_t executor {false};
};

TEST_F(chunked_function_encoding_test, every_test_image_gives_the_same_files_on_several_threads_as_on_one)
{
    const std::vector<listed_image_t> listed = images();
    ASSERT_FALSE(listed.empty());
    // One function per chunk, and chunks of several functions with a few workers; DWARF read in
    // stretches of one function or unit each (several units, and several stretches in one unit),
    // and in stretches as large as they come.
    const struct {
        std::size_t workers;
        std::uint64_t chunk_code_bytes;
        std::uint64_t stretch_bytes;
    } cases[] = {{1, 1, 1}, {3, 1, 1}, {3, 512, 0}, {3, 64, 64}};
    // Gives each run its own output directory. With four cases the first image uses 0 for the
    // reference and 1 to 4 for the shared runs, and the next image starts at 5.
    unsigned n = 0;
    for (const listed_image_t& image : listed) {
        const extraction_t alone = extract(image, scratch / std::to_string(n++), function_sharing_t {});
        ASSERT_TRUE(alone.completed) << image.path;
        for (const auto& c : cases) {
            // A new pool for each case, so the count of free workers checked at the end starts
            // from c.workers.
            spare_workers_t spare(executor, c.workers);
            const extraction_t shared =
                extract(image, scratch / std::to_string(n++),
                        function_sharing_t {&spare, 0, c.chunk_code_bytes, c.stretch_bytes});
            const std::string what = image.path.string() + " on " + std::to_string(c.workers) + " workers, chunks of "
                                     + std::to_string(c.chunk_code_bytes) + " bytes, stretches of "
                                     + std::to_string(c.stretch_bytes) + " bytes";
            EXPECT_TRUE(shared.completed) << what;
            EXPECT_EQ(shared.warnings, alone.warnings) << what;
            ASSERT_EQ(shared.files.size(), alone.files.size());
            for (std::size_t i = 0; i < alone.files.size(); ++i) {
                // Two missing files would both read as empty and compare equal, so the reference
                // has to have content.
                EXPECT_FALSE(alone.files[i].empty()) << what;
                // Compared inside EXPECT_TRUE because EXPECT_EQ would print both whole files on a
                // mismatch.
                EXPECT_TRUE(shared.files[i] == alone.files[i]) << what << ": file " << i << " differs";
            }
            // Every worker was given back.
            for (std::size_t i = 0; i < c.workers; ++i) {
                EXPECT_TRUE(spare.try_take()) << what;
            }
            // One take more than the pool was made with has to fail; success would mean that a
            // worker was given back twice.
            EXPECT_FALSE(spare.try_take()) << what;
        }
    }
}

TEST_F(chunked_function_encoding_test, a_cancelled_extraction_on_several_threads_stops_without_functions_file)
{
    const listed_image_t image {test::fixture_dir() / "x86_64-gcc-o2/prog", ""};
    spare_workers_t spare(executor, 3);
    // The question is asked once per function while they are paired: cancelled halfway through,
    // while chunks are out with the workers.
    std::atomic<int> asked {0};
    ASSERT_TRUE(extract(image, scratch / "whole", function_sharing_t {&spare, 0, 1}, [&asked] {
                    ++asked;
                    return false;
                }).completed);
    // More than 10 here means at least 22 questions in the full run, enough for a midpoint away
    // from both ends.
    const int halfway = asked.load() / 2;
    ASSERT_GT(halfway, 10);
    // Without the reset the second run would start above the halfway mark and be cancelled at its
    // first question.
    asked = 0;
    const extraction_t cancelled = extract(image, scratch / "out", function_sharing_t {&spare, 0, 1},
                                           [&asked, halfway] { return ++asked > halfway; });
    EXPECT_FALSE(cancelled.completed);
    EXPECT_TRUE(cancelled.files[0].empty());
    // The same pool served both runs, so a worker kept by either one makes a take fail here.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(spare.try_take());
    }
}

}
}
