/*
 * Builds a synthetic capture in a scratch directory, runs the program on it as a separate process
 * and checks the SPE report database it leaves against the backtrace one. Each sample is written
 * twice, as a one-frame backtrace and as an SPE record with the same machine, thread, time and
 * address, so both databases have to resolve it alike. read_report turns a database into maps that
 * can be compared, and files_of takes snapshots that show whether later runs change the files. The
 * capture has to be complete before the first run, and the snapshots belong between the first run
 * and the second.
 */
#include "run_program.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/image_symbols.hpp"
#include "test_support/report_capture_writer.hpp"
#include "test_support/scratch_directory.hpp"

#include "analysis/db/db_root_type_key.hpp"
#include "analysis/profile/report_sample_record.hpp"
#include "analysis/profile/report_spe_record.hpp"
#include "analysis/report/metadata_token.hpp"

#include "db/codec/l1_index_entry.hpp"
#include "db/read/db_root_base.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

constexpr std::int64_t no_mapping = -1;
constexpr std::int64_t kernel_path = 2;
// Frame key of an address that resolved to no symbol. The comparison loop tests for it before it
// looks a key up in the symbols map.
constexpr std::uint64_t unknown_symbol = 0;

/// What a report's symbol token says a uid stands for, whatever uid the report gave it.
using symbol_identity_t = std::string;

// Uids belong to one database, so two of these are compared through the strings in symbols and not
// through the frame keys.
struct read_report_t {
    std::map<std::uint64_t, symbol_identity_t> symbols;
    /// (machine, thread, time) -> (frame key, frame offset) of the sample's innermost frame.
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>, std::pair<std::uint64_t, std::uint64_t>> frames;
    /// (machine, thread) -> the number of records of the thread's one stream.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> streams;
};

/// Reads a report database of the program's: its symbol tokens and the first frame of every sample.
read_report_t read_report(const fs::path& folder, std::uint64_t samples_key, bool spe)
{
    const auto root =
        corvane::db::read::open_db_root<analysis::db::db_root_type_key_t>(folder / "index.db", folder / "data.db");
    read_report_t report;
    // The samples directory is a child of directory 0. Its key is 0 in the backtrace database and
    // 1 in the SPE one, as the test passes them.
    const std::uint64_t samples = root.find_child(0, samples_key);
    for (const auto& token : root.record_references(samples)) {
        // Kinds other than the two symbol tokens are passed over in a backtrace report but fail
        // the test in an SPE one.
        const auto value = analysis::report::decode_metadata_token(token.kind, root.get_span(token.offset, token.length));
        if (const auto* k = std::get_if<analysis::report::kernel_symbol_token_t>(&value)) {
            report.symbols[static_cast<std::uint64_t>(k->uid)] = "kernel " + std::string(k->module) + " " + std::string(k->name);
        }
        else if (const auto* i = std::get_if<analysis::report::image_symbol_token_t>(&value)) {
            // symbol_uid and inlined_uid are part of the identity, so the two reports have to
            // agree on them, while uid is just the key and may differ.
            report.symbols[static_cast<std::uint64_t>(i->uid)] =
                "image " + std::string(i->image_name) + " " + std::to_string(static_cast<std::uint64_t>(i->symbol_uid)) + " " +
                std::to_string(static_cast<std::uint64_t>(i->inlined_uid));
        }
        else if (spe) {
            // The SPE report's columns are the program's own: its database names symbols only.
            ADD_FAILURE() << "a token of kind " << token.kind << " in " << folder;
        }
    }
    for (const auto& [machine, machine_id] : root.child_directories(samples)) {
        for (const auto& [thread, stream] : root.child_streams(machine_id)) {
            auto reader = root.read_stream<corvane::db::l1_value_index_entry_t>(stream);
            std::size_t count = 0;
            while (const auto entry = reader.next()) {
                const auto bytes = root.get_span(entry->offset, entry->length);
                std::pair<std::uint64_t, std::uint64_t> frame;
                if (spe) {
                    const auto record = analysis::profile::decode_report_spe_record(bytes);
                    frame = {static_cast<std::uint64_t>(record.frame.key), record.frame.offset};
                }
                else {
                    const auto sample = analysis::profile::decode_report_sample(bytes);
                    frame = {static_cast<std::uint64_t>(sample.frames.at(0).key), sample.frames.at(0).offset};
                }
                // The index entry carries a copy of the innermost frame's key, which has to match
                // the one decoded from the record.
                EXPECT_EQ(entry->value, frame.first);
                report.frames[{machine, thread, entry->key0}] = frame;
                ++count;
            }
            // Assigned and not added up, so a thread split over two streams would show too few
            // records.
            report.streams[{machine, thread}] = count;
        }
    }
    return report;
}

/// The files of a report folder with their contents.
std::map<std::string, std::string> files_of(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    // With relative paths as keys, two snapshots differ when a file is added, removed or changed
    // by a byte; timestamps and empty directories do not count.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (fs::is_regular_file(entry.path())) {
            files[fs::relative(entry.path(), folder).string()] = contents_of(entry.path());
        }
    }
    return files;
}

TEST(spe_report_end_to_end, spe_samples_resolve_to_the_functions_of_their_backtraces_in_their_own_database)
{
    const fs::path images = fs::path(TRELVIS_FIXTURE_DIR) / "x86_64-gcc-fp";
    // The images come from a separate build step, so their absence skips the test instead of
    // failing it.
    if (!fs::is_regular_file(images / "prog")) {
        GTEST_SKIP() << "the test images are not built (" << images
                     << "); ctest builds them first through the fixture elfdwarf_fixtures";
    }
    const scratch_directory_t scratch;
    const fs::path root = scratch.path() / "capture";
    const capture_writer_t capture(root);
    capture.write_captured_xml("perf", "920");
    capture.write("session.xml", R"(<?xml version="1.0"?><session version="1"><image path="prog"/>)"
                                 R"(<image path="libfix.so"/></session>)");
    fs::create_directories(root / "images");
    fs::copy_file(images / "prog", root / "images" / "prog");
    fs::copy_file(images / "libfix.so", root / "images" / "libfix.so");
    // Offsets are looked up in the built images, so the test does not depend on where a compiler
    // places the functions.
    const image_symbols_t prog(images / "prog");
    const image_symbols_t lib(images / "libfix.so");

    report_capture_writer_t writer(root);
    // The directory /opt/fixture appears neither in session.xml nor under images; the captured
    // paths share just the file names with them.
    const std::int64_t program = static_cast<std::int64_t>(writer.path("/opt/fixture/prog"));
    const std::int64_t library = static_cast<std::int64_t>(writer.path("/opt/fixture/libfix.so"));
    writer.process(1, 0, 400, "prog");
    writer.thread(1, 11, 400, "prog");
    writer.thread(1, 12, 401, "worker", 0, 5'000);
    writer.process(3, 1, 77, "guest");
    writer.thread(3, 21, 77, "guest");
    writer.machine_time_frame(1, {0, 0, 1'000'000, std::nullopt});
    // The kernel sample at 0xffffffff81000210 lies 0x10 past do_syscall_64 and 0x210 past _stext,
    // so the nearest symbol below it must win.
    writer.kernel_symbol({"", "_stext", 0xffffffff81000000, 'T'});
    writer.kernel_symbol({"", "do_syscall_64", 0xffffffff81000200, 'T'});
    writer.time_frame({0, 0, 1'000'000, std::nullopt});

    const std::vector<std::pair<std::uint64_t, std::int64_t>> pcs{
        {prog.file_offset("main", 0x20), program},         {prog.file_offset("util_sum", 4), program},
        {lib.file_offset("lib_add", 6), library},          {0xffffffff81000210, kernel_path},
        {0xdead0000, no_mapping},                          {prog.file_offset("main", 0x24), program},
    };
    // (machine, thread, time) of each sample; the worker has samples after its exit at 5,000.
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>> when{
        {0, 11, 100}, {0, 12, 200}, {0, 11, 300}, {0, 12, 4'000}, {0, 12, 6'000},
        {0, 12, 7'000}, {1, 21, 150}, {1, 21, 250}, {0, 11, 8'000},
    };
    // Nine samples cycle through six addresses. Sample 3 is the kernel address, sample 4 the
    // unmapped one, and samples 6 to 8 start over, so the guest on machine 1 gets main and
    // util_sum.
    for (std::size_t i = 0; i < when.size(); ++i) {
        const auto [machine, thread, time] = when[i];
        const auto [address, path] = pcs[i % pcs.size()];
        // The stack has one frame, which makes the innermost frame of the backtrace the very
        // address given to the SPE sample below.
        writer.sample({machine, time, 1, thread, 0, 0, {{address, path}}, {}, {}, 0});
        capture_spe_sample_t spe;
        spe.machine = machine;
        spe.time = time;
        spe.cpu = 1;
        spe.utid = thread;
        spe.address = address;
        spe.path = path;
        spe.counters = {{1, 7}, {0, 30}};
        spe.operation_class = 1;
        spe.present = 4;
        writer.spe_sample(spe);
    }
    writer.write();

    // The relative names capture and out resolve in the scratch directory, and the capture's
    // folder name comes back in functions-capture-bt.csv.
    const program_result_t result =
        run_program(TRELVIS_PROGRAM, {"capture", "-o", "out", "--print-results"}, scratch.path());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err.find("Exception"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("[spe]: Hot functions\n"), std::string::npos) << result.out;
    EXPECT_TRUE(fs::is_regular_file(scratch.path() / "out" / "functions-capture-bt.csv"));
    const std::string spe_functions = contents_of(scratch.path() / "out" / "functions-capture-spe.csv");
    EXPECT_NE(spe_functions.find("SPE: # Samples"), std::string::npos) << spe_functions;

    const read_report_t backtraces = read_report(root / "report-new" / "samples", 0, false);
    const read_report_t spe = read_report(root / "report-new" / "spe", 1, true);
    // One stream per (machine, thread), the exited worker's samples in its one stream.
    const std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> streams{{{0, 11}, 3}, {{0, 12}, 4}, {{1, 21}, 2}};
    EXPECT_EQ(spe.streams, streams);
    // The map is keyed by machine, thread and time, and no two samples share all three, so a lost
    // sample lowers the size below 9.
    ASSERT_EQ(spe.frames.size(), when.size());
    std::set<symbol_identity_t> named;
    for (const auto& [at, frame] : spe.frames) {
        const auto [machine, thread, time] = at;
        SCOPED_TRACE("machine " + std::to_string(machine) + " thread " + std::to_string(thread) + " time " +
                     std::to_string(time));
        const auto backtrace = backtraces.frames.find(at);
        ASSERT_NE(backtrace, backtraces.frames.end());
        // The same address resolution: the same offset, and uids of the same symbol.
        EXPECT_EQ(frame.second, backtrace->second.second);
        // An unresolved address keeps its raw value as the offset. This is sample 4, and it has no
        // symbol to compare, hence the continue.
        if (frame.first == unknown_symbol) {
            EXPECT_EQ(backtrace->second.first, unknown_symbol);
            EXPECT_EQ(frame.second, 0xdead0000u);
            continue;
        }
        // Both lookups are asserted first because at() throws on a missing key, which would hide
        // the sample named by the trace.
        ASSERT_EQ(spe.symbols.count(frame.first), 1u);
        ASSERT_EQ(backtraces.symbols.count(backtrace->second.first), 1u);
        EXPECT_EQ(spe.symbols.at(frame.first), backtraces.symbols.at(backtrace->second.first));
        named.insert(spe.symbols.at(frame.first));
    }
    // main (twice), util_sum, lib_add and the kernel's do_syscall_64.
    EXPECT_EQ(named.size(), 4u);
    // The two spaces are right: the module name is empty, so "kernel " is followed directly by the
    // separator before the symbol.
    EXPECT_EQ(named.count("kernel  do_syscall_64"), 1u);

    // A second run reuses both databases as they are; with --serialize and --clean-report the tasks
    // run one after the other and write the same files again.
    const auto first_spe = files_of(root / "report-new" / "spe");
    const auto first_backtraces = files_of(root / "report-new" / "samples");
    const program_result_t again = run_program(TRELVIS_PROGRAM, {"capture", "-o", "again"}, scratch.path());
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(files_of(root / "report-new" / "spe"), first_spe);
    // Here the databases are built anew, so equal snapshots mean that the output does not depend
    // on the order in which the tasks finish.
    const program_result_t serialized =
        run_program(TRELVIS_PROGRAM, {"capture", "-o", "serialized", "--serialize", "--clean-report"}, scratch.path());
    EXPECT_EQ(serialized.exit_code, 0);
    EXPECT_EQ(serialized.err.find("Exception"), std::string::npos) << serialized.err;
    EXPECT_EQ(files_of(root / "report-new" / "spe"), first_spe);
    EXPECT_EQ(files_of(root / "report-new" / "samples"), first_backtraces);
}

}
}
