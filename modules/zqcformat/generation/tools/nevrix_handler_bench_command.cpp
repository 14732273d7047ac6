/*
 * Times the channel handler by itself over packets prepared in memory, then checks its work
 * against counts derived from the channel's shape. One run feeds the same packets through a
 * pass-one and a pass-two machine, each with a counting sink. The command prints the figures of
 * both passes before it compares them, so the numbers behind a mismatch are already in the output.
 */
#include "nevrix_handler_bench_command.hpp"

#include "handler_bench_feed.hpp"

#include "bench_capture_properties.hpp"

#include "test_support/capture_writer.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/external/estate_nevrix_v1.hpp"
#include "zqcformat/external/external_machine_state.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace corvane::tools {

namespace {

/// One pass over the channel's packets, a frame each, as generation runs it. Returns seconds.
template <class Sink>
double run_pass(const std::vector<std::string>& packets, zqcformat::external::external_machine_state_t<Sink>& machine,
                Sink& sink)
{
    // The measured time covers building the handler and `finish` as well as each `consume`; the
    // machine is built by the caller, before the clock starts.
    const auto start = std::chrono::steady_clock::now();
    zqcformat::external::estate_nevrix_v1_t<Sink> handler(machine, sink);
    for (const std::string& packet : packets) {
        handler.consume(reinterpret_cast<const std::byte*>(packet.data()), packet.size());
    }
    handler.finish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}

nevrix_handler_bench_result_t run_nevrix_handler_bench(std::uint64_t size)
{
    const test::scratch_directory_t folder;
    // The descriptions are written only to be read back as the properties that both machines take.
    test::capture_writer_t(folder.path()).write_descriptions();
    const auto properties = read_capture_properties(folder.path());
    std::vector<std::string> packets;
    nevrix_handler_bench_result_t result;
    // Gathering the packets first keeps their generation out of both times, at the cost of holding
    // the whole channel in memory.
    result.channel = write_nevrix_bench_channel(size, [&packets](const std::string& bytes) { packets.push_back(bytes); });

    zqcformat::external::external_machine_state_t<zqcformat::external::pass_one_sink_t> one(properties);
    // The sink type has to be named: the machine and the counting sink would deduce two different
    // types for it.
    result.pass_one_seconds = run_pass<zqcformat::external::pass_one_sink_t>(packets, one, result.pass_one);
    result.pass_one_jobs = one.job_uids;
    result.pass_one_tracks = one.track_uids;

    // Replaces the default sink, which was built with 0, by one that knows the channel's clock
    // base. This must come before the pass, or its counts would be lost.
    result.pass_two = counting_pass_two_sink_t(nevrix_bench_clock_base);
    // A machine of its own keeps the uids of pass one out of these counters, so the two passes can
    // be compared.
    zqcformat::external::external_machine_state_t<zqcformat::external::pass_two_sink_t> two(properties);
    result.pass_two_seconds = run_pass<zqcformat::external::pass_two_sink_t>(packets, two, result.pass_two);
    result.pass_two_jobs = two.job_uids;
    result.pass_two_tracks = two.track_uids;
    return result;
}

int run_nevrix_handler_bench_command(std::uint64_t size, std::ostream& out)
{
    const nevrix_handler_bench_result_t r = run_nevrix_handler_bench(size);
    const nevrix_bench_channel_t& c = r.channel;
    const counting_pass_one_sink_t& one = r.pass_one;
    const counting_pass_two_sink_t& two = r.pass_two;
    // Each inference: its own job, one per workload execution and one per layer.
    const std::uint64_t jobs = c.inferences * (1 + nevrix_bench_workloads + nevrix_bench_layers);
    // One network, 20 layers and 40 workloads make 61 tracks whatever the size, while jobs grow by
    // 61 per inference: 100 inferences give 6100 jobs.
    const std::uint64_t tracks = 1 + nevrix_bench_layers + nevrix_bench_workloads;
    out << "Nevrix channel " << c.bytes << " bytes, " << c.packets << " packets, " << c.inferences << " inferences, "
        << c.labels << " labels, " << c.events << " events, " << jobs << " jobs\n";
    out << "pass one " << r.pass_one_seconds << " s, " << mb_per_second(c.bytes, r.pass_one_seconds)
        << " MB/s: extends " << one.extends << ", untimed output " << one.untimed_outputs << ", uids "
        << r.pass_one_jobs << " jobs, " << r.pass_one_tracks << " tracks\n";
    out << "pass two " << r.pass_two_seconds << " s, " << mb_per_second(c.bytes, r.pass_two_seconds)
        << " MB/s: warnings " << two.warnings << ", events before start " << two.before_start << ", uids "
        << r.pass_two_jobs << " jobs, " << r.pass_two_tracks << " tracks\n";
    out << "events " << two.kinds_text() << "\n";
    const std::uint64_t layer_jobs = two.events_of("cam_job");
    if (r.pass_one_jobs != r.pass_two_jobs || r.pass_one_tracks != r.pass_two_tracks || r.pass_two_jobs != jobs ||
        r.pass_two_tracks != tracks || layer_jobs != c.inferences * nevrix_bench_layers || two.warnings != 0 ||
        one.untimed_outputs != 0) {
        out << "MISMATCH: expected " << jobs << " job and " << tracks << " track uids, " << c.inferences * nevrix_bench_layers
            << " layer jobs, no warning\n";
        return 1;
    }
    out << "checked: both passes hand out " << jobs << " job and " << tracks << " track uids; " << layer_jobs
        << " layer jobs\n";
    return 0;
}

}
