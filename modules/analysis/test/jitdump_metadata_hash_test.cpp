/*
 * Checks the hash that ties a report's stored jitted-code metadata to the jitdump files it was
 * made from. hash_image_files covers the bytes of the files in list order, and
 * is_jitdump_metadata_current compares the result with the image hash in the header of the stored
 * functions.bin. The fixture stands in for the report writer by storing a header with a chosen
 * hash in the report's folder.
 */
#include "analysis/report/jitdump_metadata_hash.hpp"

#include "image_metadata/image_metadata_writer.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <xxhash.h>

#include <fstream>

namespace corvane::analysis::report {
namespace {

class jitdump_metadata_hash_test : public ::testing::Test {
protected:
    jitdump_metadata_hash_test() : result(capture_directory_t(scratch.path())) {}

    /// A jitted-code functions.bin whose header carries the hash.
    void write_functions_bin(std::uint64_t hash)
    {
        const boost::filesystem::path folder = get_report_dir_path(result, report_kind_t::backtrace) / "jitdump";
        boost::filesystem::create_directories(folder);
        images::image_metadata_header_t header;
        header.image_hash = hash;
        images::image_metadata_writer_t writer(std::ofstream((folder / "functions.bin").string(), std::ios::binary),
                                               folder / "functions.bin", header, false);
        writer.finish();
    }

    // Has to be declared before result, whose initializer already uses this directory's path.
    test::scratch_directory_t scratch;
    db_generation_result_t result;
};

TEST_F(jitdump_metadata_hash_test, hashes_the_files_in_order_and_skips_what_holds_no_bytes)
{
    const std::string first = scratch.write("jitdumps/jit-1.dump", "abc").string();
    const std::string second = scratch.write("jitdumps/jit-2.dump", "defg").string();
    const std::string empty = scratch.write("jitdumps/jit-3.dump", "").string();
    const std::string missing = (scratch / "jitdumps/jit-4.dump").string();
    // An empty list gives 0, which is kept apart from the hash of files that hold no bytes.
    EXPECT_EQ(hash_image_files({}), 0U);
    // The 3 bytes of the first file and the 4 of the second hash as one run of 7 bytes with seed
    // 0; the other three paths add nothing.
    EXPECT_EQ(hash_image_files({first, second, empty, missing, ""}), XXH64("abcdefg", 7, 0));
    // Only files without bytes: the hash of no bytes, not 0.
    EXPECT_EQ(hash_image_files({empty, missing}), XXH64(nullptr, 0, 0));
    EXPECT_NE(XXH64(nullptr, 0, 0), 0U);
}

TEST_F(jitdump_metadata_hash_test, stored_metadata_is_current_only_for_the_files_it_was_written_for)
{
    const std::string dump = scratch.write("jitdumps/jit-1.dump", "code").string();
    // Nothing stored: current exactly when there are no jitdump files.
    EXPECT_TRUE(is_jitdump_metadata_current(result, {}, report_kind_t::backtrace));
    EXPECT_FALSE(is_jitdump_metadata_current(result, {dump}, report_kind_t::backtrace));

    write_functions_bin(hash_image_files({dump}));
    EXPECT_TRUE(is_jitdump_metadata_current(result, {dump}, report_kind_t::backtrace));
    // The SPE report's folder holds nothing.
    EXPECT_FALSE(is_jitdump_metadata_current(result, {dump}, report_kind_t::spe));
    // The capture lost its jitdump files: compared with 0.
    EXPECT_FALSE(is_jitdump_metadata_current(result, {}, report_kind_t::backtrace));
    // The path stays the same but the bytes differ, so the stored hash no longer matches.
    scratch.write("jitdumps/jit-1.dump", "changed code");
    EXPECT_FALSE(is_jitdump_metadata_current(result, {dump}, report_kind_t::backtrace));

    // A functions.bin of no bytes has no header to take a hash from, so it is not current even for
    // an empty list, unlike the start of the test where nothing was stored.
    scratch.write("report-new/samples/jitdump/functions.bin", "");
    EXPECT_FALSE(is_jitdump_metadata_current(result, {}, report_kind_t::backtrace));
}

}
}
