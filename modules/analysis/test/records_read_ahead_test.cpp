/*
 * Checks that decoding image records ahead on worker threads changes only when the work is done,
 * not what a lookup answers, and that a set of paths is turned into the right maps. Image folders
 * are written to a scratch directory and opened as maps; the answers of untouched maps are the
 * reference for maps handed to the read-ahead. Failures are compared as text along with the names.
 */
#include "analysis/report/records_read_ahead.hpp"

#include "metadata_folder_writer.hpp"

#include "core/simple_thread_executor.hpp"
#include "test_support/scratch_directory.hpp"
#include "test_support/thread_per_task_executor.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace corvane::analysis::report {
namespace {

using images::function_record_map_t;
using images::image_instance_uid_t;
using images::symbol_uid_t;

/// A metadata folder of an image with functions f1..fN (uids 1..N), each 16 bytes.
boost::filesystem::path write_image(const test::scratch_directory_t& scratch, const std::string& name, std::uint64_t functions)
{
    std::vector<images::test::test_symbol_t> symbols;
    for (std::uint64_t i = 1; i <= functions; ++i) {
        // Function i starts at 0x1000 + 0x10 * i, so the functions lie end to end without
        // overlapping.
        symbols.push_back({0x1000 + 0x10 * i, 0x10, "f" + std::to_string(i)});
    }
    const boost::filesystem::path dir = scratch / name;
    images::test::write_metadata_folder(dir, symbols);
    return dir;
}

std::unique_ptr<function_record_map_t> open_image(const boost::filesystem::path& folder, std::uint64_t uid)
{
    // Opening decodes no records yet. Each call gives a fresh map, which lets one folder serve
    // several cases.
    return images::open_function_record_map(image_instance_uid_t(uid), {folder, folder.filename().string(), ""});
}

/// The name of function uid of map, or what asking for it threw.
std::string name_or_failure(const function_record_map_t& map, std::uint64_t uid)
{
    try {
        const images::mapped_symbol_t* symbol = map.find_symbol_by_uid(symbol_uid_t(uid));
        return symbol == nullptr ? "none" : symbol->names.name;
    }
    catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
}

TEST(records_read_ahead, decodes_the_maps_beside_their_lookups_with_the_answers_of_a_decoding_on_first_use)
{
    const test::scratch_directory_t scratch;
    const std::vector<boost::filesystem::path> folders = {write_image(scratch, "libsmall", 2), write_image(scratch, "libbig", 3000),
                                                          write_image(scratch, "libmid", 40), write_image(scratch, "libcut", 300)};
    // Cuts the end off the last image's records, before any map of it is opened, to get one whose
    // decoding fails.
    boost::filesystem::resize_file(folders[3] / "functions.bin", boost::filesystem::file_size(folders[3] / "functions.bin") - 3);
    // The broken image is asked for its first function, far from the cut, and still fails: the
    // error concerns the whole map.
    const std::vector<std::uint64_t> asked = {2, 2999, 40, 1};

    std::vector<std::string> expected;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // The uids 3 + i are the same as in the cases below, so both sides ask about identically
        // opened images.
        expected.push_back(name_or_failure(*open_image(folders[i], 3 + i), asked[i]));
    }
    ASSERT_EQ(expected[1], "f2999");
    ASSERT_TRUE(expected[3].starts_with("failed: ")) << expected[3];

    struct case_t {
        const char* name;
        std::size_t concurrency; ///< 0: no executor
        bool finish;
    };
    const case_t cases[] = {
        {"four threads, finished", 4, true},
        {"four threads, left to the destructor", 4, false},
        {"one thread", 1, true},
        {"no executor", 0, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<function_record_map_t>> maps;
        std::vector<const function_record_map_t*> given;
        // The read-ahead is given plain pointers while this vector owns the maps, so the maps have
        // to outlive it.
        for (std::size_t i = 0; i < folders.size(); ++i) {
            maps.push_back(open_image(folders[i], 3 + i));
            given.push_back(maps.back().get());
        }
        test::thread_per_task_executor_t executor(c.concurrency);
        {
            records_read_ahead_t ahead(given, c.concurrency == 0 ? nullptr : &executor);
            // Asked while the workers decode: the answer is the same.
            EXPECT_EQ(name_or_failure(*maps[2], asked[2]), expected[2]);
            if (c.finish) {
                ahead.finish();
                // Read ahead only with threads to read on.
                for (std::size_t i : {0, 1}) {
                    // Map 2 is left out, because the lookup above may have decoded it without any
                    // read-ahead.
                    EXPECT_EQ(maps[i]->records_loaded(), c.concurrency > 1) << i;
                }
                // The error of a broken map is kept for its questions, not thrown here.
                EXPECT_FALSE(maps[3]->records_loaded());
            }
        }
        // By now the read-ahead is destroyed, finished or not. The maps must answer as the
        // reference did, the broken one with the same error text.
        for (std::size_t i = 0; i < folders.size(); ++i) {
            EXPECT_EQ(name_or_failure(*maps[i], asked[i]), expected[i]) << i;
        }
    }
}

TEST(records_read_ahead, maps_named_by_paths_are_the_plain_images_of_their_file_names_each_once)
{
    const test::scratch_directory_t scratch;
    const auto libc = open_image(write_image(scratch, "libc.so.6", 1), 3);
    const auto app = open_image(write_image(scratch, "app", 1), 4);
    const auto unused = open_image(write_image(scratch, "libunused.so", 1), 5);
    images::const_image_map_t images;
    // Holds one image that no path names and one name without a map, neither of which may reach a
    // result.
    images.images_by_name = {{"libc.so.6", libc.get()}, {"app", app.get()}, {"libunused.so", unused.get()}, {"libnull.so", nullptr}};

    struct case_t {
        std::set<std::string> paths;
        std::vector<const function_record_map_t*> maps;
    };
    // The set is sorted, so /opt/app comes first, then /opt/old/libc.so.6 brings libc, and
    // /usr/lib/libc.so.6 adds nothing new. With a slash at its end, the last path names a folder
    // and finds no image, although libc.so.6 is known.
    const case_t cases[] = {
        {{}, {}},
        // In the paths' order; one map named by two paths comes once.
        {{"/usr/lib/libc.so.6", "/opt/app", "/opt/old/libc.so.6"}, {app.get(), libc.get()}},
        // A path without folder is its file name; no map, a null map and a folder's name give none.
        {{"app", "/lib/libnull.so", "/nowhere/libz.so", "/usr/lib/libc.so.6/"}, {app.get()}},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(image_maps_named_by(images, c.paths), c.maps);
    }
}

}
}
