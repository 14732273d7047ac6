// trelvis-passtwobench: pushes a synthetic event stream (context switches, idle changes, thread
// properties on eight CPUs, with the local disorder of per-CPU pieces) through the event queue
// under the replay's flush policy, and prints events/s and the peak anonymous memory.
//   trelvis-passtwobench queue [events]      the queue alone, into a consumer that only counts
//   trelvis-passtwobench db [events] [folder]  queue, sorted consumer, task tracker and database
//                                              sink into a scratch database (removed afterwards
//                                              unless a folder is given)

#include "synthetic_event_stream.hpp"

#include "zqcformat/pass_two/make_db_writer_event_consumer.hpp"
#include "zqcformat/pass_two/sorted_event_queue.hpp"

#include "captures/capture_directory.hpp"
#include "captures/captured_xml_reader.hpp"
#include "core/xml/events_xml.hpp"
#include "test_support/capture_folder_writer.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <boost/filesystem/operations.hpp>

#include "core/console_log_sink.hpp"
#include "core/log_level.hpp"
#include "core/log_sink.hpp"
#include "core/process_status.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace corvane::zqcformat::pass_two;
using bench::synthetic_event_stream_t;
using clock_type = std::chrono::steady_clock;

template <typename... Args>
void output(const char* format, Args... args)
{
    corvane::logging::logf(corvane::logging::log_level_t::output, CORVANE_HERE, format, args...);
}

/// CPU time of this process in seconds: the machine may be shared, so wall time alone misleads.
double cpu_seconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

/// Counts what it is handed and looks at each payload once, so nothing is optimised away.
struct counting_consumer_t {
    std::uint64_t events = 0;
    std::uint64_t checksum = 0;
    std::int64_t last = -1;

    template <class Visit, class Payload>
    void handle(const Visit& visit, Payload& payload)
    {
        if (visit.timestamp < last) {
            std::abort();
        }
        last = visit.timestamp;
        ++events;
        checksum += sizeof(payload) + static_cast<std::uint64_t>(visit.timestamp & 0xff);
    }
};

void report(const char* what, std::uint64_t events, clock_type::time_point start, double cpu_start, std::uint64_t peak_kib)
{
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;
    output("%s: %" PRIu64 " events in %.2f s (%.2f s CPU): %.2f M events/s (%.2f M per CPU second), peak anonymous memory %" PRIu64
           " MiB\n",
           what, events, seconds, cpu, static_cast<double>(events) / seconds / 1e6, static_cast<double>(events) / cpu / 1e6,
           peak_kib / 1024);
}

/// The replay's loop: push a piece, then flush up to the piece's time when the queue is sorted
/// or holds too many events.
template <class Queue>
void replay(Queue& queue, std::uint64_t count, std::uint64_t& peak_kib)
{
    synthetic_event_stream_t stream(8, 256, 4096, 42);
    std::int64_t v = -1;
    std::uint64_t pushed = 0;
    std::uint64_t pieces = 0;
    auto push = [&](std::int64_t t, auto&& payload) { queue.push(t, std::move(payload)); };
    while (pushed < count) {
        v = std::max(v, stream.next(push));
        pushed += 256;
        if (queue.last_flush_limit() < v && queue.may_flush_partially()) {
            queue.flush_until(v);
            queue.set_last_flush_limit(v);
        }
        if (++pieces % 1024 == 0) {
            peak_kib = std::max(peak_kib, corvane::process_status_kib("RssAnon"));
        }
    }
    queue.flush_all();
}

int run_queue(std::uint64_t count)
{
    counting_consumer_t consumer;
    sorted_event_queue_t<counting_consumer_t> queue(consumer);
    std::uint64_t peak_kib = corvane::process_status_kib("RssAnon");
    const auto start = clock_type::now();
    const double cpu_start = cpu_seconds();
    replay(queue, count, peak_kib);
    report("queue", consumer.events, start, cpu_start, peak_kib);
    return 0;
}

/// The description of a capture without counters, which is all the sink needs to be built.
corvane::zqcformat::capture::detail::capture_xml_properties_t bench_capture_properties()
{
    corvane::test::capture_folder_writer_t folder;
    folder.write_captured_xml("perf", "925", "<target name='bench' cores='8'/><counters></counters>");
    folder.write("counters.xml", "<counters></counters>");
    folder.write("events.xml", "<events></events>");
    auto captured = corvane::xml::load_captured_xml(corvane::analysis::capture_directory_t(folder.root()));
    auto counters = corvane::xml::read_counters_xml(folder.root() / "counters.xml");
    const auto events = corvane::xml::read_events_xml(folder.root() / "events.xml");
    return {captured, counters, events};
}

std::uint64_t size_of_files(const boost::filesystem::path& folder)
{
    return boost::filesystem::file_size(folder / "data.db") + boost::filesystem::file_size(folder / "index.db");
}

int run_db(std::uint64_t count, const boost::filesystem::path& given)
{
    namespace write = corvane::analysis::db::write;
    corvane::test::scratch_directory_t scratch;
    const boost::filesystem::path folder = given.empty() ? scratch.path() : given;
    boost::filesystem::create_directories(folder);
    const auto properties = bench_capture_properties();
    const corvane::ds::lnx::kallsyms_modules_tracker_t kernel_modules;
    write::executable_path_pool_t pool;
    std::unordered_set<corvane::executable_path_id_t> referenced;
    unique_thread_id_allocator_t utids;
    auto root = write::create_capture_db_root(folder);
    std::uint64_t peak_kib = corvane::process_status_kib("RssAnon");
    const auto start = clock_type::now();
    const double cpu_start = cpu_seconds();
    auto machine = corvane::zqcformat::db::make_db_writer_event_consumer({*root, properties, kernel_modules, pool, referenced, utids});
    replay(machine->queue, count, peak_kib);
    const std::uint64_t events = machine->queue.sequence();
    const std::size_t threads = machine->tracker.threads().size();
    machine.reset();
    root->close();
    report("db", events, start, cpu_start, peak_kib);
    output("db: %zu threads, %" PRIu64 " MiB written to %s\n", threads, size_of_files(folder) / (1024 * 1024),
           folder.string().c_str());
    return 0;
}

}

int main(int argc, char** argv)
{
    corvane::logging::console_log_sink_t sink;
    corvane::logging::set_log_sink(&sink);
    const std::string mode = argc > 1 ? argv[1] : "queue";
    const std::uint64_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50'000'000;
    if (mode == "queue") {
        return run_queue(count);
    }
    if (mode == "db") {
        return run_db(count, argc > 3 ? boost::filesystem::path(argv[3]) : boost::filesystem::path());
    }
    output("usage: trelvis-passtwobench queue|db [events] [folder]\n");
    return 2;
}
