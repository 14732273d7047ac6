/*
 * Runs capture_lock_t against real directories. One test lets two locks compete for the same
 * folder across threads; the other puts links, a FIFO and a folder where the lock file belongs.
 * Both install a log sink before the lock under test is taken, because the logged messages are
 * part of what is checked.
 */
#include "captures/capture_lock.hpp"

#include "test_support/folder_snapshot.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvane::analysis {
namespace {

namespace fs = boost::filesystem;

TEST(capture_lock, a_second_lock_waits_for_the_first_naming_the_capture_once)
{
    const test::scratch_directory_t dir;
    const fs::path root = dir.path() / "capture";
    fs::create_directory(root);
    // Held by pointer so that the test can release it at a chosen moment.
    auto first = std::make_unique<capture_lock_t>(root);
    EXPECT_TRUE(first->held());
    EXPECT_TRUE(fs::is_regular_file(root / capture_lock_file_name));

    test::recording_log_sink_t sink{logging::log_level_t::info};
    std::atomic<bool> locked {false};
    std::thread second([&] {
        const capture_lock_t lock(root);
        locked = true;
    });
    // The second thread must reach the lock within this pause, or there would be no waiting
    // message to compare below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(locked);
    // Releasing has to come before join, since the thread cannot end while this lock is held.
    first.reset();
    second.join();
    EXPECT_TRUE(locked);
    std::ostringstream waiting;
    // Streaming a path adds quotes, so the expected text is built by streaming too.
    waiting << "Waiting for another run on " << root << " to finish";
    EXPECT_EQ(sink.messages(), std::vector<std::string> {waiting.str()});
}

TEST(capture_lock, what_is_no_regular_file_at_the_lock_name_is_replaced_without_being_followed)
{
    struct case_t {
        std::string name;
        std::function<void(const fs::path& at, const fs::path& outside)> make;
    };
    const std::vector<case_t> cases = {
        {"a link to a file elsewhere",
         [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "file.txt", at); }},
        {"a dangling link", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "new", at); }},
        {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_TRUE(test::make_fifo(at)); }},
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directories(at / "inner"); }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const test::scratch_directory_t dir;
        const test::scratch_directory_t outside;
        outside.write("file.txt", "keep");
        // Taken before locking, so that a write through the first link, or a file created at the
        // dangling link's target, shows up as a difference.
        const auto before = test::folder_snapshot(outside.path());
        const fs::path at = dir.path() / capture_lock_file_name;
        c.make(at, outside.path());

        test::recording_log_sink_t sink{logging::log_level_t::info};
        {
            // The inner scope releases the lock first; the checks below therefore also show that
            // the lock file stays behind.
            const capture_lock_t lock(dir.path());
            EXPECT_TRUE(lock.held());
        }
        // symlink_status does not follow links. A plain status check would accept a link left in
        // place that points to file.txt.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
        EXPECT_EQ(test::folder_snapshot(outside.path()), before);
        // Fatal on mismatch, because the next lines index the first record.
        ASSERT_EQ(sink.records.size(), 1u);
        EXPECT_EQ(sink.records[0].level, logging::log_level_t::error);
        EXPECT_NE(sink.records[0].message.find(at.string()), std::string::npos) << sink.records[0].message;
    }
}

}
}
