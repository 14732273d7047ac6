/*
 * Checks a file copy that is built in a staging folder and gets its final name only once it is
 * whole. The tests run real copies in a scratch directory, then look at the destination, the
 * staging folder and the log. The step settings let a test force the read-and-write path, limit
 * the size of a step, act after each step and inspect the finished bytes. These hooks drive the
 * harder cases, where the process dies, the source fails or changes, or the check refuses the
 * copy. Only a killed process may leave something in staging.
 */
#include "core/filesystem/copy_file.hpp"

#include "test_support/file_contents.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/exception.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::filesystem {
namespace {

/// Bytes that differ from offset to offset, so that a copy of the wrong part shows.
std::string varied_bytes(std::size_t size)
{
    std::string contents(size, '\0');
    // The fixed start value gives the same bytes on every call, so a failure can be repeated.
    std::uint32_t state = 12345;
    for (char& c : contents) {
        state = state * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a sequence repeat quickly: the lowest
        // byte has a period of 256, so a copy shifted by a page would look right.
        c = static_cast<char>(state >> 24);
    }
    return contents;
}

/// The files of a folder by name, with their contents.
std::vector<std::pair<std::string, std::string>> files_in(const boost::filesystem::path& folder)
{
    std::vector<std::pair<std::string, std::string>> files;
    // The iterator promises no order, so callers only count the entries or use a single one.
    for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
        files.emplace_back(entry.path().filename().string(), test::contents_of(entry.path()));
    }
    return files;
}

class copy_file_test : public ::testing::Test {
protected:
    test::scratch_directory_t dir;
    // Must stay below the scratch directory, because members are initialised in order of
    // declaration and this one calls into it.
    boost::filesystem::path staging = dir.make_directory("staging");
};

TEST_F(copy_file_test, copies_and_logs_both_quoted_paths)
{
    // The length of 14 keeps the zero byte and what follows it; without it the string would end
    // after "bytes".
    const std::string contents("bytes\0and more", 14);
    const auto from = dir.write("with \"quote\" & amp.so", contents);
    const auto to = dir.path() / "copy.so";
    const test::recording_log_sink_t sink(logging::log_level_t::info);

    EXPECT_TRUE(filesystem::copy_file(from, to, staging));
    EXPECT_EQ(test::contents_of(to), contents);
    EXPECT_TRUE(files_in(staging).empty());
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].level, logging::log_level_t::info);
    // Paths appear as Boost streams them: in quotes, with an ampersand put before each inner quote
    // and each inner ampersand, so "& amp" becomes "&& amp".
    EXPECT_EQ(sink.records[0].message, "Successfully copied \"" + dir.path().string() +
                                           "/with &\"quote&\" && amp.so\" into \"" + to.string() + "\"");
}

TEST_F(copy_file_test, keeps_every_byte_and_the_source_permissions)
{
    // Larger than one transfer of the read-and-write fallback, and not a multiple of a page.
    const std::string contents = varied_bytes(3 * 1024 * 1024 + 77);
    struct case_t {
        mode_t source;
        mode_t copy;
    };
    // A copy is read, never run: set-user and set-group bits stay behind.
    for (const case_t c : {case_t {0755, 0755}, case_t {0444, 0444}, case_t {0500, 0500}, case_t {04755, 0755},
                           case_t {02711, 0711}}) {
        for (const bool by_reading : {false, true}) {
            // The mode is written in decimal here, so 0755 shows as 493 in file names and failure
            // messages.
            const std::string tag = std::to_string(c.source) + (by_reading ? "-read" : "-kernel");
            const auto from = dir.write("image-" + tag + ".so", contents);
            // Set after the contents are written, since 0444 and 0500 give the owner no right to
            // write.
            ASSERT_EQ(::chmod(from.c_str(), c.source), 0);
            const auto to = dir.path() / ("copy-" + tag + ".so");
            logging::deferred_log_t log;
            copy_steps_t steps;
            steps.by_reading = by_reading;

            EXPECT_TRUE(filesystem::copy_file(from, to, staging, log, steps));
            struct stat copied {};
            ASSERT_EQ(::stat(to.c_str(), &copied), 0);
            // The mask drops the file type but keeps the set-user, set-group and sticky bits, so a
            // set-user bit carried over from 04755 would fail the comparison with 0755.
            EXPECT_EQ(copied.st_mode & 07777, c.copy) << tag;
            // Compared inside EXPECT_TRUE so that a failure does not print two strings of more
            // than 3 MiB.
            EXPECT_TRUE(test::contents_of(to) == contents) << tag;
            EXPECT_TRUE(files_in(staging).empty()) << tag;
        }
    }
}

TEST_F(copy_file_test, an_existing_destination_is_refused_before_any_copy_and_left_as_it_was)
{
    const auto from = dir.write("a.so", "new");
    const auto file = dir.write("b.so", "old");
    // A link at the name counts as taken, dangling or not, and is never followed.
    const auto link = dir.path() / "link.so";
    // A plain exists() follows the link and would report this name as free.
    boost::filesystem::create_symlink(dir.path() / "nowhere", link);
    const test::recording_log_sink_t sink(logging::log_level_t::info);

    for (const auto& to : {file, link}) {
        try {
            filesystem::copy_file(from, to, staging);
            ADD_FAILURE() << "no error for " << to;
        }
        catch (const boost::filesystem::filesystem_error& e) {
            EXPECT_EQ(e.path1(), from);
            EXPECT_EQ(e.path2(), to);
            EXPECT_EQ(e.code(), boost::system::error_code(EEXIST, boost::system::system_category()));
            // Searching backwards from position 0 can only match at the start, so this tests for a
            // prefix.
            EXPECT_EQ(std::string(e.what()).rfind("boost::filesystem::copy_file: ", 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(test::contents_of(file), "old");
    EXPECT_TRUE(boost::filesystem::is_symlink(link));
    // A copy that wrote through the link would have created its target.
    EXPECT_FALSE(boost::filesystem::exists(dir.path() / "nowhere"));
    EXPECT_TRUE(files_in(staging).empty());
    EXPECT_TRUE(sink.records.empty());

    EXPECT_THROW(filesystem::copy_file(dir.path() / "missing.so", dir.path() / "c.so", staging),
                 boost::filesystem::filesystem_error);
    // A missing destination folder, or staging folder: nothing is placed.
    EXPECT_THROW(filesystem::copy_file(from, dir.path() / "no-folder" / "c.so", staging), boost::filesystem::filesystem_error);
    EXPECT_THROW(filesystem::copy_file(from, dir.path() / "c.so", dir.path() / "no-staging"),
                 boost::filesystem::filesystem_error);
    EXPECT_FALSE(boost::filesystem::exists(dir.path() / "c.so"));
    EXPECT_TRUE(files_in(staging).empty());
    EXPECT_TRUE(sink.records.empty());
}

TEST_F(copy_file_test, refuses_sources_that_are_not_regular_files)
{
    // A FIFO would block the copy, a device like /dev/zero would never end it.
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const test::recording_log_sink_t sink(logging::log_level_t::info);
    // All three sources aim at the same destination name, which must still be free after each
    // refusal.
    for (const boost::filesystem::path& from : {fifo, boost::filesystem::path("/dev/zero"), dir.path()}) {
        const auto to = dir.path() / "copy";
        try {
            filesystem::copy_file(from, to, staging);
            ADD_FAILURE() << "copied " << from;
        }
        catch (const boost::filesystem::filesystem_error& e) {
            EXPECT_EQ(e.path1(), from);
            EXPECT_EQ(e.path2(), to);
        }
        EXPECT_FALSE(boost::filesystem::exists(to)) << from;
    }
    EXPECT_TRUE(files_in(staging).empty());
    EXPECT_TRUE(sink.records.empty());
}

/// The byte offsets at which the copies below are stopped: the first bytes, around a page and a
/// step of the read-and-write copy, and the last ones, up to all of them copied but not placed.
std::vector<std::uint64_t> stop_offsets(std::uint64_t size)
{
    // For 70000 bytes the last three are 35000, 69999 and 70000. The size must be at least 65537:
    // the hook would never see an offset beyond the end, and the copy would finish without being
    // stopped.
    return {1, 2, 4095, 4096, 4097, 65535, 65536, 65537, size / 2, size - 1, size};
}

TEST_F(copy_file_test, a_run_killed_at_any_byte_of_a_copy_leaves_its_name_free_and_only_a_staged_file)
{
    const std::string contents = varied_bytes(70000);
    const auto from = dir.write("image.so", contents);
    const auto to = dir.path() / "copy.so";
    for (const bool by_reading : {false, true}) {
        for (const std::uint64_t offset : stop_offsets(contents.size())) {
            SCOPED_TRACE((by_reading ? "reading, stopped at " : "in the kernel, stopped at ") + std::to_string(offset));
            // The copying process ends at once, as a kill would end it: nothing of it runs after.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // The child must not return into the test framework, so each of its paths ends in
            // _exit. Status 0 means it stopped at the offset, and 1 means the copy finished or
            // threw before that.
            if (child == 0) {
                copy_steps_t steps;
                steps.by_reading = by_reading;
                // Steps of 4093 bytes end off page boundaries: with full steps, offset 4096 is
                // crossed at 8186, and all 70000 bytes take 18 steps.
                steps.most_per_step = 4093;
                steps.after_step = [&](std::uint64_t copied) {
                    // Leaving with _exit skips destructors. An exception would unwind through the
                    // copy instead and let it tidy up its staged file.
                    if (copied >= offset) {
                        ::_exit(0);
                    }
                    // Zero lets the copy go on; a non-zero value is taken as an error number, as
                    // the read_error case further down shows.
                    return 0;
                };
                try {
                    logging::deferred_log_t log;
                    filesystem::copy_file(from, to, staging, log, steps);
                }
                catch (...) {
                }
                ::_exit(1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy was not stopped";

            // symlink_status does not follow links, so even a dangling link at the destination
            // would be noticed.
            EXPECT_FALSE(boost::filesystem::exists(boost::filesystem::symlink_status(to)));
            const auto staged = files_in(staging);
            ASSERT_EQ(staged.size(), 1u);
            // Stopped after the step that crossed the offset.
            EXPECT_GE(staged[0].second.size(), offset);
            // What was staged is an exact prefix of the source. At the last offset it is the whole
            // file, complete but still not placed.
            EXPECT_TRUE(contents.compare(0, staged[0].second.size(), staged[0].second) == 0);

            // The next copy is whole, whatever the stopped one left.
            EXPECT_TRUE(filesystem::copy_file(from, to, staging));
            EXPECT_TRUE(test::contents_of(to) == contents);
            // The second copy cleared its own staged file and left that of the stopped run alone.
            EXPECT_EQ(files_in(staging).size(), 1u);
            // Both must go before the next turn: an existing destination would be refused, and an
            // old staged file would spoil the count of one.
            boost::filesystem::remove(to);
            boost::filesystem::remove(staging / staged[0].first);
        }
    }
}

/// Rewrites 4 KiB at the start and the end of the file in place, keeping its size.
void rewrite_ends(const boost::filesystem::path& file, std::size_t size)
{
    // Opened without O_TRUNC, so the bytes change while the length stays the same and a comparison
    // of sizes cannot reveal it.
    const int fd = ::open(file.c_str(), O_WRONLY);
    // A failed ASSERT only leaves this helper; the copy that called it through the hook carries
    // on.
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'X');
    EXPECT_EQ(::pwrite(fd, block.data(), block.size(), 0), static_cast<ssize_t>(block.size()));
    // For 70000 bytes the second block starts at 65904. The size must be at least one block, or
    // the unsigned subtraction wraps.
    EXPECT_EQ(::pwrite(fd, block.data(), block.size(), static_cast<off_t>(size - block.size())),
              static_cast<ssize_t>(block.size()));
    ::close(fd);
}

TEST_F(copy_file_test, a_source_that_fails_or_changes_while_it_is_copied_is_reported_and_nothing_placed)
{
    const std::string contents = varied_bytes(70000);
    enum class fault_t { read_error, shrinks, grows, rewritten };
    for (const bool by_reading : {false, true}) {
        for (const fault_t fault : {fault_t::read_error, fault_t::shrinks, fault_t::grows, fault_t::rewritten}) {
            for (const std::uint64_t offset : stop_offsets(contents.size())) {
                const std::string tag = std::to_string(by_reading) + "-" + std::to_string(static_cast<int>(fault)) + "-"
                                        + std::to_string(offset);
                SCOPED_TRACE(tag);
                // Written just now: a rewrite within the clock tick of its last change must show too.
                const auto from = dir.write("image-" + tag + ".so", contents);
                const auto to = dir.path() / ("copy-" + tag + ".so");
                copy_steps_t steps;
                steps.by_reading = by_reading;
                steps.most_per_step = 4093;
                bool faulted = false;
                steps.after_step = [&](std::uint64_t copied) {
                    // The fault is applied once, at the first step that reaches the offset. Later
                    // calls return 0, so the copy itself has to notice what happened to its
                    // source.
                    if (faulted || copied < offset) {
                        return 0;
                    }
                    faulted = true;
                    switch (fault) {
                        case fault_t::read_error: return EIO;
                        // Half the offset is always less than what has been copied: offset 1
                        // truncates to 0, and 70000 to 35000.
                        case fault_t::shrinks: EXPECT_EQ(::truncate(from.c_str(), static_cast<off_t>(offset / 2)), 0); break;
                        // At the last offset all original bytes are already copied, so the ten new
                        // ones show only if the source is looked at again after the final step.
                        case fault_t::grows: EXPECT_EQ(::truncate(from.c_str(), static_cast<off_t>(contents.size() + 10)), 0); break;
                        case fault_t::rewritten: rewrite_ends(from, contents.size()); break;
                    }
                    return 0;
                };
                const test::recording_log_sink_t sink(logging::log_level_t::info);
                logging::deferred_log_t log;
                try {
                    filesystem::copy_file(from, to, staging, log, steps);
                    ADD_FAILURE() << "no error";
                }
                catch (const boost::filesystem::filesystem_error& e) {
                    EXPECT_EQ(e.path1(), from);
                    EXPECT_EQ(e.path2(), to);
                    // All four faults carry the same error code, and the message separates a
                    // failed read, a changed size and changed contents.
                    EXPECT_EQ(e.code(), boost::system::error_code(EIO, boost::system::system_category()));
                    const std::string expected = fault == fault_t::rewritten ? "the source changed while it was copied"
                                                 : fault == fault_t::read_error ? "Input/output error"
                                                                                : "the source changed size while it was copied";
                    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
                }
                // The log is emitted even after the failure, to show that no success message had
                // been queued in it.
                log.emit();
                EXPECT_TRUE(faulted);
                EXPECT_FALSE(boost::filesystem::exists(to));
                EXPECT_TRUE(files_in(staging).empty());
                EXPECT_TRUE(sink.records.empty());
            }
        }
    }
}

TEST_F(copy_file_test, a_copy_is_checked_whole_before_it_is_placed_and_one_that_fails_is_not)
{
    const std::string contents = varied_bytes(70000);
    const auto from = dir.write("image.so", contents);
    for (const bool passes : {true, false}) {
        SCOPED_TRACE(passes);
        const auto to = dir.path() / (passes ? "placed.so" : "refused.so");
        copy_steps_t steps;
        // Small steps make the copy arrive in many pieces, yet the check must be given all 70000
        // bytes in one view.
        steps.most_per_step = 4093;
        std::string checked;
        steps.check_copy = [&](std::span<const std::byte> bytes) {
            // Keeps its own copy of the bytes, so the comparison after the call does not depend on
            // the span still being valid.
            checked.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            // Not placed while it is checked.
            EXPECT_FALSE(boost::filesystem::exists(to));
            if (!passes) {
                // Throwing is how a check refuses a copy: the error must reach the caller, and the
                // staged file must be gone afterwards.
                throw std::runtime_error("not an image");
            }
        };
        logging::deferred_log_t log;
        if (passes) {
            EXPECT_TRUE(filesystem::copy_file(from, to, staging, log, steps));
            EXPECT_TRUE(test::contents_of(to) == contents);
        }
        else {
            EXPECT_THROW(filesystem::copy_file(from, to, staging, log, steps), std::runtime_error);
            EXPECT_FALSE(boost::filesystem::exists(to));
        }
        EXPECT_TRUE(checked == contents);
        EXPECT_TRUE(files_in(staging).empty());
    }
}

}
}
