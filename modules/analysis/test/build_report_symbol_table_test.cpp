/*
 * Checks that a symbol table comes out the same, and fails the same way, whether images are
 * decoded on first use or ahead on an executor. Tests write metadata folders to a scratch
 * directory, open them through opened_images_t and build a table once for each executor case.
 * Results are flattened to plain values for comparison, and failures are turned into text. Images
 * are opened anew for each run, because decoding changes their state.
 */
#include "analysis/report/build_report_symbol_table.hpp"

#include "metadata_folder_writer.hpp"

#include "analysis/images/image_map.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/executor_interface.hpp"
#include "core/simple_thread_executor.hpp"
#include "test_support/thread_per_task_executor.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace corvane::analysis::report {
namespace {

using images::image_instance_uid_t;
using images::inlined_subroutine_uid_t;
using images::symbol_uid_t;
using profile::global_symbol_uid_t;

/// The ways of building a table: decoding each image on first use, or ahead on an executor.
struct executor_case_t {
    const char* name;
    // A null result means no executor, so images are decoded on first use.
    std::function<executor_interface_t*()> executor;
};

std::vector<executor_case_t> executor_cases()
{
    // The executors are static because the returned functions hand out their addresses after this
    // function has ended. It also lets the lambdas name them without a capture.
    static simple_thread_executor_t serial(true);
    static test::thread_per_task_executor_t four;
    return {
        {"none", [] { return nullptr; }},
        {"serial", [] { return &serial; }},
        {"four threads", [] { return &four; }},
    };
}

/// Writes a metadata folder of an image with functions f1..fN (uids 1..N), each 16 bytes.
boost::filesystem::path write_image(const test::scratch_directory_t& scratch, const std::string& name, std::uint64_t functions)
{
    std::vector<images::test::test_symbol_t> symbols;
    for (std::uint64_t i = 1; i <= functions; ++i) {
        // Functions lie back to back: f1 starts at 0x1010, f2 at 0x1020, and each one ends where
        // the next begins.
        symbols.push_back({0x1000 + 0x10 * i, 0x10, "f" + std::to_string(i), {}, std::nullopt, 8});
    }
    const boost::filesystem::path dir = scratch / name;
    images::test::write_metadata_folder(dir, symbols);
    return dir;
}

/// The images of the folders, opened so that their records are decoded on first use, by uid
/// from 3 on.
struct opened_images_t {
    explicit opened_images_t(const std::vector<boost::filesystem::path>& folders)
    {
        auto const_map = std::make_shared<images::const_image_map_t>();
        auto uid = static_cast<std::uint64_t>(image_instance_uid_t(3));
        for (const boost::filesystem::path& folder : folders) {
            const auto image = image_instance_uid_t(uid++);
            // Inside the loop this local hides the member of the same name, which is set only
            // after all folders are open.
            auto map = images::open_function_record_map(image, {folder, folder.filename().string() + ".so", ""});
            // The plain pointer is taken before the owner is moved away on the next line; the move
            // leaves the record map itself in place.
            maps.push_back(map.get());
            const_map->function_record_maps.emplace(image, std::move(map));
        }
        // One past the last uid handed out: two folders take 3 and 4, so the next free uid is 5.
        const_map->next_free_uid = image_instance_uid_t(uid);
        map = std::make_unique<images::image_map_t>(const_map);
    }

    // Pointers without ownership, in folder order, so index i is the image with uid 3 + i. Tests
    // use them to ask whether an image was decoded.
    std::vector<const images::function_record_map_t*> maps;
    std::unique_ptr<images::image_map_t> map;
};

// A symbol that is not inlined passes its own uid as inlined_into. A symbol of 0 means no function
// is known, and inlined of 0 means no inlined subroutine.
image_symbol_record_t image_symbol(std::uint64_t uid,
                                   std::uint64_t inlined_into,
                                   std::uint64_t image,
                                   std::uint64_t symbol,
                                   std::uint64_t inlined = 0)
{
    return {global_symbol_uid_t(uid), global_symbol_uid_t(inlined_into), image_instance_uid_t(image), symbol_uid_t(symbol),
            inlined_subroutine_uid_t(inlined)};
}

/// A table as plain values, by uid: function uid, image, symbol, inlined from, and the uids of
/// the records the names came from.
using flat_table_t =
    std::map<std::uint64_t, std::tuple<std::uint64_t, std::string, std::string, std::string, std::uint64_t, std::uint64_t, bool>>;

flat_table_t flatten(const raw_profile_metadata_t& metadata)
{
    // The ordered map makes the comparison independent of the order in which the metadata lists
    // its symbols. Missing image and symbol records become 0.
    flat_table_t table;
    for (const auto& [uid, s] : metadata.get_symbols()) {
        table[static_cast<std::uint64_t>(uid)] = {
            static_cast<std::uint64_t>(s.function_uid), s.image, s.symbol, s.inlined_from,
            s.image_record == nullptr ? 0 : static_cast<std::uint64_t>(s.image_record->uid()),
            s.symbol_record == nullptr ? 0 : static_cast<std::uint64_t>(s.symbol_record->uid), s.inlined_record != nullptr};
    }
    return table;
}

/// What a failure was: its kind and text.
template <typename F>
std::string failure_of(F&& f)
{
    // The kind is put before the text, so an assertion and a codec error with equal wording still
    // differ. Exceptions of other types pass through and fail the test.
    try {
        f();
    }
    catch (const assertion_failure_t& e) {
        return std::string("assertion: ") + e.what();
    }
    catch (const codec_exception_t& e) {
        return std::string("codec: ") + e.what();
    }
    return "none";
}

TEST(build_report_symbol_table, gives_the_same_table_whether_images_are_decoded_on_first_use_or_ahead)
{
    const test::scratch_directory_t scratch;
    // Uids 3 to 6; libidle is named only by a symbol without function.
    const std::vector<boost::filesystem::path> folders = {write_image(scratch, "libsmall", 2), write_image(scratch, "libbig", 300),
                                                          write_image(scratch, "libmid", 40), write_image(scratch, "libidle", 5)};
    // Records are built afresh for each run, since the table builder takes them over.
    const auto records = [] {
        profile_metadata_records_t r;
        r.unknown_image_symbols.insert(global_symbol_uid_t(9));
        r.kernel_symbols.push_back({global_symbol_uid_t(8), "ext4", "ext4_read"});
        // Symbol 12 is inlined subroutine 7 within function 250 of image 4 and belongs to symbol
        // 11, so its row is expected to carry function uid 11 and the name helper(). Symbol 16 has
        // an inlined subroutine but no function, and 14 has neither.
        r.image_symbols = {image_symbol(10, 10, 3, 1), image_symbol(11, 11, 4, 250), image_symbol(12, 11, 4, 250, 7),
                           image_symbol(13, 13, 5, 40),  image_symbol(14, 14, 6, 0),   image_symbol(15, 15, 4, 1),
                           image_symbol(16, 16, 5, 0, 7)};
        return r;
    };
    // Kernel module ext4 is expected as image ext4.ko, and the unknown symbol 9 keeps empty names.
    // Neither has an image record.
    const flat_table_t expected = {
        {8, {8, "ext4.ko", "ext4_read", "", 0, 0, false}},
        {9, {9, "", "", "", 0, 0, false}},
        {10, {10, "libsmall.so", "f1", "", 3, 1, false}},
        {11, {11, "libbig.so", "f250", "", 4, 250, false}},
        {12, {11, "libbig.so", "f250", "helper()", 4, 250, true}},
        {13, {13, "libmid.so", "f40", "", 5, 40, false}},
        {14, {14, "libidle.so", "", "", 6, 0, false}},
        {15, {15, "libbig.so", "f1", "", 4, 1, false}},
        {16, {16, "libmid.so", "", "helper()", 5, 0, true}},
    };
    for (const executor_case_t& c : executor_cases()) {
        SCOPED_TRACE(c.name);
        // Opened inside the loop so that each run starts with nothing decoded; otherwise the
        // records_loaded() check below would see what an earlier run had loaded.
        const opened_images_t images(folders);
        const raw_profile_metadata_t metadata = build_report_symbol_table(records(), *images.map, c.executor());
        EXPECT_EQ(flatten(metadata), expected);
        // An image whose symbols name no function nor inlined subroutine is not decoded.
        EXPECT_EQ((std::vector<bool>{images.maps[0]->records_loaded(), images.maps[1]->records_loaded(),
                                     images.maps[2]->records_loaded(), images.maps[3]->records_loaded()}),
                  (std::vector<bool>{true, true, true, false}));
    }
}

TEST(build_report_symbol_table, of_two_broken_images_fails_with_the_one_its_first_look_up_names)
{
    const test::scratch_directory_t scratch;
    // libsmall (uid 3): its inlined subroutines do not read. libbig (uid 4), decoded first
    // ahead: its last function is cut short.
    const boost::filesystem::path small = write_image(scratch, "libsmall", 2);
    { std::ofstream((small / "inlines.xml").string(), std::ios::trunc) << "<inlines version=\"2\"/>"; }
    const boost::filesystem::path big = write_image(scratch, "libbig", 300);
    // Three bytes fewer leave the start of the file intact, so decoding gets as far as the last
    // function before it fails.
    boost::filesystem::resize_file(big / "functions.bin", boost::filesystem::file_size(big / "functions.bin") - 3);

    struct case_t {
        std::vector<std::uint64_t> images; ///< the image of each symbol, in the records' order
        std::string failure;
    };
    // The expected failure follows the order of the symbols, not the order in which an executor
    // finishes. Swapping 3 and 4 swaps the failure, and 5 is the uid of no opened image.
    const std::vector<case_t> cases = {
        {{3, 4}, "codec: invalid version in inlines.xml: Invalid db metadata file"},
        {{4, 3}, "assertion: failed to unpack value; chunk too short"},
        // A broken image is not reached when a look-up before it fails.
        {{5, 4, 3}, "assertion: it != fake_function_record_maps.end()"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.failure);
        for (const executor_case_t& e : executor_cases()) {
            SCOPED_TRACE(e.name);
            // libsmall gets uid 3 and libbig uid 4, the numbers used in the cases above.
            const opened_images_t images({small, big});
            profile_metadata_records_t records;
            for (std::size_t i = 0; i < c.images.size(); ++i) {
                // Each symbol asks for function 1, which is undamaged in libbig. The look-up still
                // fails there, because an image's functions are decoded together.
                records.image_symbols.push_back(image_symbol(10 + i, 10 + i, c.images[i], 1));
            }
            EXPECT_EQ(failure_of([&] { build_report_symbol_table(std::move(records), *images.map, e.executor()); }),
                      c.failure);
        }
    }
}

}
}
