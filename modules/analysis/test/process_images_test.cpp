/*
 * Runs process_images over a scratch capture holding one file that is no ELF image, and tells
 * apart its two outcomes: no list at all, for an empty set or a cancelled run, and a list that is
 * empty because nothing usable was found. The steps share one progress object, so each warning
 * count depends on the steps before it.
 */
#include "analysis/images/process_images.hpp"

#include "core/simple_thread_executor.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::analysis::images {
namespace {

TEST(process_images, gives_no_list_for_an_empty_set_or_a_cancelled_run_and_warns_of_bad_files)
{
    const test::scratch_directory_t scratch;
    const capture_directory_t directory(scratch.make_directory("capture"));
    scratch.write("capture/images/notes.txt", "not an image");
    // Keeps the warning texts and drops the other progress calls.
    struct progress_t : elfdwarf::progress_callback_t {
        void on_progress_text(const std::string&, const std::string&) override {}
        void on_percent(std::uint8_t) override {}
        void on_warning(const std::string& text) override { warnings.push_back(text); }
        std::vector<std::string> warnings;
    } progress;

    simple_thread_executor_t executor {false};
    cancellation_predicate_t clear;
    EXPECT_FALSE(process_images(clear, directory, {}, progress, executor).has_value());
    EXPECT_FALSE(clear());
    // Beside a collection whose images join only when named, the set stays empty.
    elfdwarf::image_arrivals_t named_only(false);
    named_only.finish({});
    EXPECT_FALSE(process_images(clear, directory, {}, progress, executor, &named_only).has_value());
    // One whose images all join may add to it.
    elfdwarf::image_arrivals_t all_join(true);
    // The requested set is empty here too, so the file can only come from the arrivals. The one
    // warning below shows that it was tried.
    all_join.finish({"notes.txt"});
    const auto joined = process_images(clear, directory, {}, progress, executor, &all_join);
    ASSERT_TRUE(joined.has_value());
    EXPECT_TRUE(joined->empty());
    ASSERT_EQ(progress.warnings.size(), 1u);
    // Emptied so that the next count covers only the two runs that follow.
    progress.warnings.clear();

    const auto none = process_images(clear, directory, {"absent.so"}, progress, executor);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    const auto warned = process_images(clear, directory, {"notes.txt"}, progress, executor);
    ASSERT_TRUE(warned.has_value());
    EXPECT_TRUE(warned->empty());
    // The absent file added no warning: the single one here belongs to notes.txt.
    ASSERT_EQ(progress.warnings.size(), 1u);
    // Only the start is compared, since the rest is the exception's own text.
    EXPECT_EQ(progress.warnings[0].rfind("Failed to process \"notes.txt\" due to ELF/DWARF exception: ", 0), 0u);
    EXPECT_FALSE(clear());

    cancellation_predicate_t cancelled;
    cancelled.cancel();
    EXPECT_FALSE(process_images(cancelled, directory, {"notes.txt"}, progress, executor).has_value());
    EXPECT_TRUE(cancelled());
    // Still the earlier warning: the cancelled run did not report the file.
    EXPECT_EQ(progress.warnings.size(), 1u);
}

}

}
