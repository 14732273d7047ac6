#include "analysis/images/process_images.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane::analysis::images {
namespace {

class silent_callback_t final : public elfdwarf::progress_callback_t {
public:
    void on_progress_text(const std::string&, const std::string&) override {}
    void on_percent(std::uint8_t) override {}
    void on_warning(const std::string&) override {}
};

TEST(process_images, returns_no_list_at_once_for_an_empty_image_set_and_reports_any_other_as_missing)
{
    cancellation_predicate_t cancelled;
    silent_callback_t progress;
    const capture_directory_t directory("/nonexistent/capture");
    EXPECT_FALSE(process_images(cancelled, directory, {}, progress).has_value());
    EXPECT_FALSE(cancelled());
    try {
        process_images(cancelled, directory, {"/bin/app"}, progress);
        FAIL() << "expected an error";
    }
    catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Image processing is not available in this build");
    }
}

}
}
