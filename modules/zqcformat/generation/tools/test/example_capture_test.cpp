/*
 * Holds the example capture in the checkout to what write_example_capture makes from the committed
 * images: first the two sets of file names are compared, then the bytes of each file. Both sides
 * are listed by example_capture_files, so the second test pins what that listing leaves out.
 */
#include "example_capture_writer.hpp"

#include "test_support/example_capture.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane::test {
namespace {

TEST(example_capture, is_what_the_writer_writes_byte_for_byte)
{
    const scratch_directory_t scratch;
    const auto written = scratch.make_directory("capture");
    const boost::filesystem::path committed = committed_example_capture();
    tools::write_example_capture(committed / "images", written);

    std::set<std::string> expected = example_capture_files(written);
    EXPECT_EQ(expected, (std::set<std::string>{"0000000000", "captured.xml", "counters.xml", "events.xml", "session.xml",
                                                "images/example-app", "images/libexample.so", "jitdumps/jit-100.dump"}));
    // What a run of the program leaves in the checkout's example does not count.
    expected.insert("README.txt");
    EXPECT_EQ(example_capture_files(committed), expected);
    // Goes through the written names, since README.txt has no written counterpart to compare with.
    for (const auto& name : example_capture_files(written)) {
        EXPECT_EQ(contents_of(written / name), contents_of(committed / name)) << name;
    }
}

TEST(example_capture, files_of_a_run_left_in_a_capture_are_not_among_its_files)
{
    const scratch_directory_t scratch;
    scratch.write("capture/captured.xml", "x");
    scratch.write("capture/images/app", "x");
    scratch.write("capture/db/state.xml", "x");
    scratch.write("capture/report-new/samples/data.db", "x");
    scratch.write("capture/images/db", "x");
    // Where a name stands decides: the db directory at the top is left out with its contents,
    // while a file called db under images is kept.
    EXPECT_EQ(example_capture_files(scratch / "capture"),
              (std::set<std::string>{"captured.xml", "images/app", "images/db"}));
}

}
}
