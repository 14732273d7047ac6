// Pass two with its consumer side on a second thread writes the database that one thread writes,
// file for file: samples, side-band records, lost data, block counters and an annotation channel
// that breaks off, so that the warnings of the consumer and of the producers mix.

#include "bench_capture_writer.hpp"
#include "gpu_bench_capture_writer.hpp"

#include "test_support/capture/annotation_stream_writer.hpp"
#include "test_support/capture/block_counter_frame_builder.hpp"
#include "test_support/capture/counter_description_builders.hpp"
#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/perf_record_builder.hpp"
#include "test_support/capture/perf_workload_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/example_capture.hpp"
#include "test_support/folder_snapshot.hpp"
#include "test_support/quiet_generation_progress.hpp"
#include "test_support/scratch_directory.hpp"
#include "written_attributes.hpp"
#include "zqcformat/generation/channel_handlers.hpp"
#include "zqcformat/generation/generate_db.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::test {
namespace {

constexpr std::uint64_t t0 = 1'000'000'000;
constexpr std::uint32_t level = 20;        // system-wide, absolute
constexpr std::uint32_t temperature = 21;  // per CPU, absolute
constexpr workload_task_t idle{0, 0};
constexpr workload_task_t app{4000, 4000};
constexpr workload_task_t worker{4000, 4001};
constexpr int samples_per_cpu = 6000;

/// Two CPUs that switch between two threads of one process; enough samples with chains of a few
/// dozen frames that the replay hands many batches to the consumer; a lost-data record on each
/// CPU; block counter readings every few hundred samples, of several cores, a thread, none and two
/// times in a block; an annotation channel of texts that breaks off.
void write_mixed_capture(const boost::filesystem::path& root)
{
    const capture_writer_t capture(root);
    // A board counter and a per-CPU one, both absolute, each configured under its key.
    captured_xml_t captured;
    captured.cores = 2;
    std::vector<counter_xml_t> configured(2);
    event_category_xml_t per_cpu{"Fixture", true, {counter_xml_t{}}};
    event_category_xml_t board{"Board", false, {counter_xml_t{}}};
    for (auto [at, key, category] : {std::tuple{0, level, &board}, std::tuple{1, temperature, &per_cpu}}) {
        counter_xml_t& description = category->events.front();
        description.counter = category->name + "_" + std::to_string(key);
        description.title = "Fixture";
        description.name = description.counter;
        description.counter_class = "absolute";
        configured[static_cast<std::size_t>(at)].key = key;
        configured[static_cast<std::size_t>(at)].counter = description.counter;
    }
    captured.body = configured_counters_xml(configured);
    counters_xml_t cpus;
    cpus.cpus = {{0, 0}, {1, 0}};
    events_xml_t descriptions;
    descriptions.body = event_categories_xml({per_cpu, board});
    capture.write_descriptions(captured, {}, cpus, descriptions);

    // Each CPU's thread runs a while, then the other: samples, a switch and lost data between.
    perf_workload_writer_t w(tools::sampling_attribute(), tools::side_band_attribute(), 2);
    w.running_process(app.pid, "/usr/bin/mixed", "mixed", {{0x400000, 0x100000, 0, "/usr/bin/mixed"}})
        .running_thread(worker, "mixed-worker");
    const perf_record_builder_t side_band(tools::side_band_attribute());
    std::vector<block_counter_frame_builder_t> readings;
    for (std::uint32_t cpu = 0; cpu < 2; ++cpu) {
        const workload_task_t first = cpu == 0 ? app : worker;
        const workload_task_t second = cpu == 0 ? worker : app;
        w.context_switch(t0 + 100 + cpu, cpu, idle, first);
        for (int i = 0; i < samples_per_cpu; ++i) {
            const std::uint64_t t = t0 + 1000 + static_cast<std::uint64_t>(i) * 1000 + cpu * 7;
            if (i == samples_per_cpu / 2) {
                w.context_switch(t - 1, cpu, first, second);
                w.record(t - 1, cpu,
                         side_band.lost({w.side_band_id(cpu), 3 + cpu}, {first.pid, first.tid, t - 1, w.side_band_id(cpu), 0, cpu, 0}));
            }
            std::vector<std::uint64_t> user(24 + static_cast<std::size_t>(i % 16));
            for (std::size_t f = 0; f < user.size(); ++f) {
                user[f] = 0x401000 + ((f * 0x40 + static_cast<std::uint64_t>(i) * 8) % 0x8000);
            }
            w.sample(t, cpu, i < samples_per_cpu / 2 ? first : second, {}, user);
        }
        w.context_switch(t0 + 1000 + samples_per_cpu * 1000 + 500 + cpu, cpu, second, idle);
    }
    for (int i = 0; i < samples_per_cpu; i += 400) {
        const auto t = static_cast<std::int64_t>(t0 + 1500 + static_cast<std::uint64_t>(i) * 1000);
        block_counter_frame_builder_t reading(0);
        reading.daemon_perf_clock_time(t)
            .record(static_cast<std::int32_t>(level), i)
            .core(0)
            .record(static_cast<std::int32_t>(temperature), 400 + i % 7)
            .core(1)
            .record(static_cast<std::int32_t>(temperature), 410 + i % 5)
            // A thread's value, one of none, and a later time: each a run's shared fields changing.
            // (a per-CPU counter takes values on a core only).
            .thread(app.tid)
            .record(static_cast<std::int32_t>(level), 2 * i)
            .record(static_cast<std::int32_t>(level), 2 * i + 1)
            .thread(-1)
            .record(static_cast<std::int32_t>(level), 3 * i)
            .daemon_perf_clock_time(t + 3)
            .record(static_cast<std::int32_t>(temperature), 440 + i % 3)
            .record(static_cast<std::int32_t>(level), i + 1);
        readings.push_back(reading);
    }

    annotation_stream_writer_t channel(1, app.tid, app.pid);
    channel.group_name(t0 + 1000, 1, "Rendering").channel_name(t0 + 1100, 1, 2, "Draw calls");
    for (std::uint64_t i = 0; i < 200; ++i) {
        channel.text(t0 + 2000 + i * 25'000, 2, "draw " + std::to_string(i));
    }
    // A message of no type: the channel's warning, and nothing after it.
    channel.raw(std::string(1, '\0')).text(t0 + 6'000'000, 2, "after");

    data_file_builder_t file;
    file.frame(summary_frame_at(static_cast<std::int64_t>(t0), 2, 0xd05, "mixed-core"));
    file.frame(w.attributes_frame());
    file.frame(w.tasks_frame());
    file.frame(w.perf_frame());
    for (const block_counter_frame_builder_t& reading : readings) {
        file.frame(reading.frame());
    }
    const std::string stream = channel_stream("ANNOTATE 1", channel.take());
    for (std::size_t at = 0; at < stream.size(); at += 997) {
        file.frame(external_frame_builder_t().data(3, stream.substr(at, 997)).frame());
    }
    capture.write_data_file(0, file);
}

zqcformat::capture::analysis_result_t generate(const boost::filesystem::path& root,
                                               zqcformat::capture::pass_two_threads_t threads)
{
    cancellation_predicate_t cancelled;
    quiet_generation_progress_t progress;
    return zqcformat::capture::generate_db_with_channel_handlers(
        cancelled, analysis::capture_directory_t(root), progress,
        zqcformat::capture::perfprotocol::detail::channel_handlers_t::production(), nullptr, threads);
}

/// Cancels generation at the first report of pass two that reaches half its pieces.
class cancelling_progress_t final
    : public abstract_progress_monitor_consumer_t<zqcformat::capture::zqcformat_progress_step_t> {
public:
    explicit cancelling_progress_t(cancellation_predicate_t& cancelled) noexcept : cancelled_(cancelled) {}

    void on_progress(zqcformat::capture::zqcformat_progress_step_t step, std::uint64_t percent, std::uint64_t done,
                     std::uint64_t, std::uint64_t) override
    {
        if (step == zqcformat::capture::zqcformat_progress_step_t::pass_two && percent >= 50 && !cancelled_()) {
            cancelled_at = done;
            cancelled_.cancel();
        }
    }
    void on_progress_continued(zqcformat::capture::zqcformat_progress_step_t, std::uint64_t, std::uint64_t,
                               std::uint64_t, std::uint64_t) override
    {
    }
    void on_step_finished(zqcformat::capture::zqcformat_progress_step_t, std::uint64_t) override {}
    void on_finished(std::uint64_t) override {}

    std::uint64_t cancelled_at = 0;

private:
    cancellation_predicate_t& cancelled_;
};

/// The database of the capture that write writes, generated on one thread and on two, every file
/// but state.xml, which the two share.
void expect_one_database(const std::string& name, const std::function<void(const boost::filesystem::path&)>& write)
{
    scratch_directory_t scratch;
    const boost::filesystem::path one = scratch.path() / "one";
    const boost::filesystem::path two = scratch.path() / "two";
    write(one);
    write(two);
    ASSERT_EQ(generate(one, zqcformat::capture::pass_two_threads_t::one), zqcformat::capture::analysis_result_t::success)
        << name;
    ASSERT_EQ(generate(two, zqcformat::capture::pass_two_threads_t::two), zqcformat::capture::analysis_result_t::success)
        << name;
    const std::map<std::string, std::string> serial = folder_snapshot(one / "db");
    std::map<std::string, std::string> threaded = folder_snapshot(two / "db");
    for (const auto& [file, contents] : serial) {
        if (file != "state.xml") {
            EXPECT_EQ(threaded[file], contents) << name << ": " << file;
        }
    }
    EXPECT_EQ(threaded.size(), serial.size()) << name;
}

TEST(threaded_pass_two_database, is_the_database_of_one_thread_file_for_file)
{
    scratch_directory_t scratch;
    const boost::filesystem::path one = scratch.path() / "one";
    const boost::filesystem::path two = scratch.path() / "two";
    write_mixed_capture(one);
    write_mixed_capture(two);
    // Two threads whatever the capture holds: its counter values are too few to ask for them.
    ASSERT_EQ(generate(one, zqcformat::capture::pass_two_threads_t::one), zqcformat::capture::analysis_result_t::success);
    ASSERT_EQ(generate(two, zqcformat::capture::pass_two_threads_t::two), zqcformat::capture::analysis_result_t::success);

    const std::map<std::string, std::string> serial = folder_snapshot(one / "db");
    std::map<std::string, std::string> threaded = folder_snapshot(two / "db");
    ASSERT_EQ(serial.count("state.xml"), 1u);
    for (const auto& [name, contents] : serial) {
        if (name != "state.xml") {
            EXPECT_EQ(threaded[name], contents) << name;
        }
    }
    EXPECT_EQ(threaded.size(), serial.size());

    // The fixture does what it is for: both kinds of warning, and more samples than fit a batch.
    const std::string warnings = serial.at("warnings.xml");
    const auto lost = warnings.find("Some data was lost");
    const auto cut = warnings.find("Annotation Error");
    EXPECT_NE(lost, std::string::npos) << warnings;
    EXPECT_NE(cut, std::string::npos) << warnings;
    EXPECT_GT(serial.at("data.db").size(), std::size_t{4} << 20);
}

// Cancelled halfway through pass two, with batches still in flight, the run on two threads stops
// where the one on one thread does and leaves the same unfinished files.
TEST(threaded_pass_two_database, is_cancelled_where_one_thread_is)
{
    scratch_directory_t scratch;
    std::vector<std::map<std::string, std::string>> left;
    std::vector<std::uint64_t> cancelled_at;
    for (const auto threads : {zqcformat::capture::pass_two_threads_t::one, zqcformat::capture::pass_two_threads_t::two}) {
        const boost::filesystem::path root = scratch.path() / std::to_string(left.size());
        write_mixed_capture(root);
        cancellation_predicate_t cancelled;
        cancelling_progress_t progress(cancelled);
        EXPECT_EQ(zqcformat::capture::generate_db_with_channel_handlers(
                      cancelled, analysis::capture_directory_t(root), progress,
                      zqcformat::capture::perfprotocol::detail::channel_handlers_t::production(), nullptr, threads),
                  zqcformat::capture::analysis_result_t::cancelled);
        left.push_back(boost::filesystem::exists(root / "db") ? folder_snapshot(root / "db")
                                                               : std::map<std::string, std::string>{});
        cancelled_at.push_back(progress.cancelled_at);
    }
    EXPECT_GT(cancelled_at[0], 0u);
    EXPECT_EQ(cancelled_at[1], cancelled_at[0]);
    EXPECT_EQ(left[1], left[0]);
    EXPECT_FALSE(left[0].empty());
    EXPECT_EQ(left[0].count("state.xml"), 0u);
}

// Every kind of event the replay hands on crosses to the consumer's thread as one thread would
// write it: SPE records, tracepoints and their counter definitions, trace-marker slices, images
// and GPU channels, group reads and block counters.
TEST(threaded_pass_two_database, is_the_database_of_one_thread_for_every_kind_of_capture)
{
    const std::vector<std::pair<std::string, std::function<void(const boost::filesystem::path&)>>> captures{
        {"the example capture", [](const boost::filesystem::path& root) { copy_example_capture(root); }},
        {"samples", [](const boost::filesystem::path& root) { tools::write_bench_capture(1 << 20, root); }},
        {"block counters and group reads",
         [](const boost::filesystem::path& root) { tools::write_counter_bench_capture(1 << 20, root); }},
        {"SPE data", [](const boost::filesystem::path& root) { tools::write_spe_bench_capture(1 << 20, root); }},
        {"a GPU channel", [](const boost::filesystem::path& root) { tools::write_gpu_bench_capture(1 << 20, root); }},
    };
    for (const auto& [name, write] : captures) {
        expect_one_database(name, write);
    }
}

}
}
