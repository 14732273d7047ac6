// The kernel-workload capture through generation: kernel frames of the samples resolve to the
// capture's own kernel symbols, and the forks and exits of its threads reach applications.xml.

#include "kernel_workload_capture_writer.hpp"

#include "analysis/db/executable_path_id.hpp"
#include "analysis/db/read/applications_metadata_reader.hpp"
#include "analysis/db/read/kernel_symbols_metadata_reader.hpp"
#include "core/cancellation_predicate.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/quiet_generation_progress.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/generation/generate_db.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <variant>

namespace corvane::test {
namespace {

using process_model_t = analysis::model::generic_process_model_t;

// Each test writes its own capture and generates its database in the constructor. The result is
// only stored there, because a fatal gtest assertion cannot be used in a constructor; each test
// asserts success before it reads the database.
class kernel_workload_database : public testing::Test {
protected:
    kernel_workload_database()
    {
        cancellation_predicate_t cancelled;
        quiet_generation_progress_t progress;
        result = zqcformat::capture::generate_db(cancelled, analysis::capture_directory_t(capture), progress);
    }

    /// Threads of the model by tid, with their process's pid.
    std::map<std::int32_t, std::pair<std::int32_t, process_model_t::thread_t>> threads() const
    {
        // Keyed by tid, so emplace keeps the first thread found if a tid occurs twice. The threads
        // are copied, since the model lives only as long as this call.
        std::map<std::int32_t, std::pair<std::int32_t, process_model_t::thread_t>> found;
        const process_model_t model = analysis::db::read::read_applications_metadata(capture / "db");
        for (const auto& [upid, process] : model.get_processes()) {
            for (const auto& [utid, thread] : process.threads) {
                found.emplace(thread.tid, std::make_pair(process.pid, thread));
            }
        }
        return found;
    }

    // The order of these members matters: each initializer uses the one before it, and all of them
    // run before the constructor body, so the capture is complete when generation starts. The
    // scratch directory is destroyed after the members that depend on it.
    scratch_directory_t scratch;
    boost::filesystem::path capture = scratch.path() / "capture";
    tools::kernel_workload_t workload = tools::write_kernel_workload_capture(capture);
    zqcformat::capture::analysis_result_t result{};
};

TEST_F(kernel_workload_database, kernel_frames_resolve_to_the_capture_kernel_symbols_and_its_module)
{
    ASSERT_EQ(result, zqcformat::capture::analysis_result_t::success);
    const auto symbols = analysis::db::read::read_kernel_symbols_metadata(capture / "db");
    const capture_db_reader_t reader(capture / "db");
    const auto backtraces = reader.backtraces();
    ASSERT_EQ(backtraces.size(), workload.samples);

    const std::string paths = contents_of(capture / "db" / "executable_paths.xml");
    // The listing is searched as text. From the path attribute the search goes back to the start
    // of its element and then forward to the closing mark, so the id and referenced attributes may
    // stand on either side of the path.
    const auto module_at = paths.find("path=\"" + workload.module + "\"");
    ASSERT_NE(module_at, std::string::npos) << paths;
    const std::size_t line_start = paths.rfind("<path ", module_at);
    ASSERT_NE(line_start, std::string::npos) << paths;
    const std::string module_line = paths.substr(line_start, paths.find("/>", module_at) - line_start);
    EXPECT_NE(module_line.find("referenced=\"yes\""), std::string::npos) << module_line;
    // The 4 skips the letters of id=" and stoll stops at the closing quote.
    const std::int64_t module_id = std::stoll(module_line.substr(module_line.find("id=\"") + 4));

    std::set<std::string> kernel_functions;
    std::size_t with_kernel_frames = 0;
    std::size_t module_frames = 0;
    for (const auto& record : backtraces) {
        // Set by a frame of the kernel image or of the module, so a sample counts once below
        // however many such frames its chain has. Frames of other paths are passed over.
        bool kernel = false;
        for (const auto& frame : record.value.chain) {
            if (frame.path == static_cast<std::int64_t>(executable_path_id_t::kernel)) {
                // The kernel image lies at file offsets equal to its addresses.
                const auto* symbol = symbols.find_containing(0, frame.address);
                // Fatal, because the symbol is dereferenced on the next lines.
                ASSERT_NE(symbol, nullptr) << std::hex << frame.address;
                // An empty module name marks a symbol of the kernel image itself, as opposed to
                // one of a loaded module.
                EXPECT_TRUE(symbol->module().empty()) << symbol->name();
                kernel_functions.emplace(symbol->name());
                kernel = true;
            } else if (frame.path == module_id) {
                ++module_frames;
                kernel = true;
            }
        }
        with_kernel_frames += kernel ? 1 : 0;
    }
    EXPECT_EQ(with_kernel_frames, workload.kernel_samples);
    // Comparing whole sets catches a function that was never sampled as well as a frame that
    // resolved to an unexpected one.
    EXPECT_EQ(kernel_functions, std::set<std::string>(workload.kernel_functions.begin(), workload.kernel_functions.end()));
    // Both readers' samples go through the driver: ten samples, one driver frame each.
    EXPECT_EQ(module_frames, 10u);
}

TEST_F(kernel_workload_database, forks_and_exits_give_the_threads_of_each_process_and_their_exit_records)
{
    ASSERT_EQ(result, zqcformat::capture::analysis_result_t::success);
    const auto found = threads();
    // tid -> (pid, exited during the capture)
    const std::map<std::int32_t, std::pair<std::int32_t, bool>> expected = {
        {300, {300, false}}, {301, {300, true}}, {302, {300, true}}, {310, {310, true}}};
    for (const auto& [tid, what] : expected) {
        ASSERT_TRUE(found.contains(tid)) << tid;
        const auto& [pid, thread] = found.at(tid);
        EXPECT_EQ(pid, what.first) << tid;
        // Both sides are truth values: a thread still alive has last_time equal to the
        // alive_at_end marker, so 300 gives false and 301 gives true.
        EXPECT_EQ(thread.last_time != process_model_t::alive_at_end, what.second) << tid;
        // The marker is not a time, so the order of first and last time is checked only for
        // threads that exited.
        if (what.second) {
            EXPECT_LE(thread.first_time, thread.last_time) << tid;
        }
    }
    // The worker that kthreadd forked is a kernel thread, not a process of its own.
    ASSERT_TRUE(found.contains(40));
    EXPECT_NE(found.at(40).first, 40);
    EXPECT_EQ(found.at(40).second.name, "kworker/1:2");

    // One exit record per thread that exited, each naming a thread of the listing.
    const capture_db_reader_t reader(capture / "db");
    std::set<std::uint64_t> exited;
    for (const auto& record : reader.scheduler()) {
        if (const auto* exit = std::get_if<db_thread_exit_t>(&record.value)) {
            // insert reports false for a utid already seen, so a second exit record of one thread
            // fails here.
            EXPECT_TRUE(exited.insert(exit->utid).second) << exit->utid;
        }
    }
    // The three are 301, 302 and 310 from the table above.
    EXPECT_EQ(exited.size(), 3u);
}

}
}
