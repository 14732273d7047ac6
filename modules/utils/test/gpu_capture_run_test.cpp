/*
 * Runs the whole program on GPU captures written into a scratch folder and judges it by exit code,
 * error stream, output text and the files it leaves behind. The scratch folder is also the working
 * directory, so the relative arguments "out" and "capture" resolve inside it.
 */
#include "run_program.hpp"
#include "test_support/capture/gpu_capture_writer.hpp"
#include "test_support/capture/gpu_pending_commands_capture_writer.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

namespace corvane::test {
namespace {

TEST(gpu_capture_run, a_capture_with_gpu_channels_is_analysed_to_the_end)
{
    scratch_directory_t scratch;
    gpu_capture_t::write(scratch.path() / "capture");
    const program_result_t result = run_program(TRELVIS_PROGRAM, {"-o", "out", "capture"}, scratch.path());
    // The error stream has to be empty, so a mere warning fails the test even when the exit code
    // is 0.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(result.out.find("Exception"), std::string::npos) << result.out;
    EXPECT_TRUE(boost::filesystem::is_regular_file(scratch.path() / "capture" / "db" / "state.xml"));
    ASSERT_TRUE(boost::filesystem::is_directory(scratch.path() / "out"));
    // is_empty throws for a path that does not exist, so the assertion above has to end the test
    // first.
    EXPECT_FALSE(boost::filesystem::is_empty(scratch.path() / "out"));
}

TEST(gpu_capture_run, commands_sent_again_at_the_end_do_not_end_a_capture_whose_channel_is_cut_at_its_packets)
{
    using p = gpu_pending_commands_capture_t;
    scratch_directory_t scratch;
    p::write(scratch.path() / "capture", p::packet_starts());
    const program_result_t result = run_program(TRELVIS_PROGRAM, {"-o", "out", "capture"}, scratch.path());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(result.out.find("Exception"), std::string::npos) << result.out;
    EXPECT_TRUE(boost::filesystem::is_regular_file(scratch.path() / "capture" / "db" / "state.xml"));
}

}
}
