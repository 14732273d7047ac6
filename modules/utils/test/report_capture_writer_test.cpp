/*
 * Writes small captures into a scratch folder and reads them back to see that nothing is lost or
 * reordered. One test hands samples over out of order, adds one through a callback and compares
 * the decoded records with the samples given. The other describes processes, threads, symbols, a
 * counter and a metric, then asks the reuse check to accept the folder and looks at the metadata
 * it returns. In both, write() comes after the describing calls and before a reader opens the
 * folder.
 */
#include "test_support/report_capture_writer.hpp"

#include "analysis/db/read/db_reuse_check.hpp"
#include "captures/capture_directory.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;
using analysis::model::generic_process_model_t;

/// The record as the capture database reader decodes it, for comparing with what was written.
db_backtrace_t expected_record(const capture_sample_t& s)
{
    db_backtrace_t r;
    r.cpu = s.cpu;
    r.utid = s.utid;
    r.classification = s.classification;
    r.switch_state = s.switch_state;
    r.abi = s.registers.abi;
    for (const auto& reg : s.registers.registers) {
        r.registers.push_back({reg.number, reg.value, reg.path});
    }
    r.aarch64_numbering = s.registers.aarch64_numbering;
    for (const auto& frame : s.chain) {
        r.chain.push_back({frame.address, frame.path});
    }
    for (const auto& v : s.values) {
        r.values.push_back({static_cast<std::int32_t>(v.counter_key), v.value});
    }
    // A duration is expected back for classification 2 alone, and 0 for the others. So off_cpu
    // keeps until_capture_end and short_off_cpu keeps 250.
    r.duration = s.classification == 2 ? s.duration : 0;
    return r;
}

class report_capture_writer_test : public testing::Test {
protected:
    scratch_directory_t scratch;
    fs::path root = scratch.path() / "capture";
    // Members are initialised in the order declared, so scratch and root exist by now. The comma
    // expression creates the folder first and then yields root, so the writer starts with an
    // existing directory.
    report_capture_writer_t writer{(fs::create_directories(root), root)};
};

TEST_F(report_capture_writer_test, writes_each_machines_samples_in_time_order_with_every_field)
{
    // The writer hands out a number for a path; the frames and registers below use it in signed
    // form, next to the -1 in metric and in register 29.
    const auto program = static_cast<std::int64_t>(writer.path("/opt/app/prog"));
    const auto library = static_cast<std::int64_t>(writer.path("/opt/app/libfix.so"));
    // Given out of time order and across machines; equal times keep the order given.
    capture_sample_t periodic{0, 300, 2, 11, 0, 0, {{0x1130, program}, {0x1200, library}}, {}, {}, 0};
    capture_sample_t ebs{0, 100, 1, 12, 1, 0, {{0x1140, program}}, {}, {{7, 5000}, {8, 12}}, 0};
    capture_sample_t off_cpu{0, 300, 3, 12, 2, 4, {{0xffffffff81000010, 2}}, {}, {}, capture_sample_t::until_capture_end};
    capture_sample_t metric{0, 200, 0, 11, 3, 0, {{0xdead0000, -1}}, {}, {{0, 3}}, 0};
    capture_sample_t with_registers{1, 50, 5, 21, 0, 0, {{0x1130, program}}, {}, {}, 0};
    with_registers.registers = {2, {{30, 0x1234, program}, {29, 0x7ffc0000, -1}}, true};
    capture_sample_t short_off_cpu{1, 40, 6, 21, 2, 1, {{0x1150, program}}, {}, {}, 250};
    for (const capture_sample_t& s : {periodic, ebs, off_cpu, metric, with_registers, short_off_cpu}) {
        writer.sample(s);
    }
    // Streamed samples follow the kept ones of their machine.
    const capture_sample_t streamed{1, 60, 5, 22, 0, 0, {{0x1160, library}}, {}, {}, 0};
    bool given = false;
    writer.write([&](capture_sample_t& next) {
        next = streamed;
        // exchange returns the old flag, so the first call answers true and delivers the streamed
        // sample. The second answers false, which ends the stream although next has been filled
        // again.
        return !std::exchange(given, true);
    });

    const capture_db_reader_t reader(writer.db_folder());
    struct case_t {
        std::uint64_t machine;
        std::vector<capture_sample_t> in_order;
    };
    const case_t cases[] = {
        {0, {ebs, metric, periodic, off_cpu}},
        {1, {short_off_cpu, with_registers, streamed}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.machine);
        const auto records = reader.backtraces(c.machine);
        ASSERT_EQ(records.size(), c.in_order.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(records[i].time, c.in_order[i].time);
            EXPECT_EQ(records[i].value, expected_record(c.in_order[i]));
            if (i > 0) {
                // periodic and off_cpu share time 300, so the time alone can't show their order;
                // the strictly rising sequence does.
                EXPECT_LT(records[i - 1].sequence, records[i].sequence);
            }
        }
    }
}

TEST_F(report_capture_writer_test, the_folder_passes_the_reuse_check_with_its_metadata_set)
{
    writer.path("/opt/app/prog");
    // The false keeps this path out of the referenced set: the check below expects the first path
    // and no other.
    writer.path("/opt/app/unused.so", false);
    writer.process(1, 0, 400, "prog");
    writer.thread(1, 11, 400, "prog", 0, 5'000);
    // No times are given here, so the thread is expected to read back as alive_at_end, unlike
    // thread 11, which ends at 5,000.
    writer.thread(1, 12, 401, "worker");
    writer.process(2, 1, 77, "guest");
    writer.thread(2, 21, 77, "guest", 10, 900);
    writer.kernel_symbol({"", "_stext", 0xffffffff81000000, 'T'});
    writer.kernel_symbol({"x", "x_handler", 0xffffffffa0000000, 't'});
    const counter_record_t cycles = counter_definition("Clock", "Cycles", "Perf_Hardware_cycles");
    const counter_record_t ipc = counter_definition("Metrics", "IPC", "Perf_Hardware_metric_ipc", true);
    analysis::db::metric_sampling_t sampling;
    sampling.key = 9;
    // The same key 7 stands in the event map below and in the registration of cycles, which ties
    // the metric to its counter.
    sampling.sampling_event_key = 7;
    sampling.sample_period = 1000;
    sampling.events = {{0x11, {7, analysis::db::metric_event_type_t::cycles}}};
    writer.metric(ipc, sampling);
    writer.counter(cycles, 7);
    writer.time_frame({100, 20, 10'000, std::nullopt});
    writer.sample({0, 150, 0, 11, 0, 0, {{0x10, 3}}, {}, {}, 0});
    writer.write();

    const analysis::capture_directory_t directory(root);
    const analysis::db::read::db_reuse_check_t check = analysis::db::read::check_db_reuse(directory);
    // check.database is dereferenced from here on, so a rejection has to stop the test, with its
    // reason printed.
    ASSERT_TRUE(check.database.has_value()) << check.rejection;
    const analysis::db::db_metadata_t& metadata = check.database->metadata;
    EXPECT_EQ(check.database->referenced_paths, std::set<std::string>{"/opt/app/prog"});
    EXPECT_EQ(metadata.state.stop_time, 10'000u);

    const auto& processes = metadata.process_model.get_processes();
    ASSERT_EQ(processes.size(), 2u);
    const auto& prog = processes.at(unique_process_id_t(1));
    EXPECT_EQ(prog.threads.at(unique_thread_id_t(11)).last_time, 5'000);
    EXPECT_EQ(prog.threads.at(unique_thread_id_t(12)).last_time, generic_process_model_t::alive_at_end);
    EXPECT_EQ(processes.at(unique_process_id_t(2)).vm_uid, 1u);

    const auto& machine = metadata.virtual_machines.at(0);
    // Of the time frame's numbers, 100 comes back as this delta and 10,000 as both the duration
    // and the stop time.
    EXPECT_EQ(machine.earliest_monotonic_delta, 100u);
    EXPECT_EQ(machine.duration, 10'000u);
    const auto* module_symbol = metadata.kernel_symbols.find_exact(0, 0xffffffffa0000000);
    ASSERT_NE(module_symbol, nullptr);
    EXPECT_EQ(module_symbol->module(), "x");

    ASSERT_EQ(metadata.counters.metrics.size(), 1u);
    EXPECT_EQ(metadata.counters.metrics[0].machines.at(0), sampling);
    EXPECT_EQ(metadata.counters.static_counters.at(7).count(0), 1u);
}

}
}
