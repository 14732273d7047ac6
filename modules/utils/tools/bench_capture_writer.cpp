/*
 * Writes a made-up capture with a chosen number of samples: it copies two images, turns their
 * functions into frames, records a process with its threads, and then hands the writer a callback
 * that fills one sample per call until it returns false. Both kinds of samples visit the threads
 * in turn and favour a small hot set of functions or chains. The random generator has a fixed
 * seed, so equal inputs draw the same sequence.
 */
#include "bench_capture_writer.hpp"

#include "test_support/capture_writer.hpp"
#include "test_support/image_symbols.hpp"
#include "test_support/report_capture_writer.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::trelvis::bench {
namespace {

constexpr std::uint64_t threads = 8;
constexpr std::size_t chain_length = 8;
constexpr std::size_t chain_count = 4096;
constexpr std::size_t hot_chains = 16;
constexpr std::size_t hot_functions = 16;
// Time between consecutive samples over all threads together, so a single thread is sampled every
// 8 * 100 = 800.
constexpr std::int64_t sample_interval = 100;

using frame_t = analysis::db::write::resolved_frame_t;

/// Every function of an image as a frame inside it, in the image's path.
void add_functions(std::vector<frame_t>& frames, const boost::filesystem::path& image, std::int64_t path)
{
    const test::image_symbols_t symbols(image);
    for (const auto& f : symbols.functions()) {
        frames.push_back({symbols.file_offset(f.name, f.size / 2), path});
    }
}

/// SPE samples round-robin over the threads, each with three latencies (one in a hundred
/// overflowed), an operation of one of the three classes and the time since its thread's
/// previous sample.
void write_spe_samples(const test::report_capture_writer_t& writer, std::uint64_t samples,
                       const std::vector<frame_t>& functions, std::mt19937_64& random)
{
    std::uint64_t written = 0;
    // The first callback would supply call-stack samples; returning false at once leaves the
    // capture without them.
    writer.write([](test::capture_sample_t&) { return false; },
                 [&](test::capture_spe_sample_t& s) {
                     if (written == samples) {
                         return false;
                     }
                     // Four fifths of the samples are in the hot functions.
                     const std::size_t hot = std::min(hot_functions, functions.size());
                     // The list must not be empty, or the remainders divide by zero; the caller
                     // checks that. With fewer than 16 functions hot shrinks to their number,
                     // which keeps the index in range.
                     const std::size_t function = random() % 5 != 0 ? random() % hot : random() % functions.size();
                     const std::uint64_t r = random();
                     s = {};
                     s.time = static_cast<std::int64_t>(written) * sample_interval;
                     s.cpu = static_cast<std::uint32_t>(written % threads);
                     s.utid = written % threads + 1;
                     s.address = functions[function].address + (r & 0xc);
                     s.path = functions[function].path;
                     // One draw in a hundred gives 4095, the others 20 to 219. The other two
                     // latencies are derived from this one, so 4095 is stored with 1023 and 511.
                     const auto total = static_cast<std::uint16_t>(r % 100 == 0 ? 4095 : 20 + (r >> 8) % 200);
                     s.counters = {{0, total}, {1, static_cast<std::uint16_t>(total / 4)}, {2, static_cast<std::uint16_t>(total / 8)}};
                     s.operation_class = static_cast<std::uint8_t>((r >> 16) % 3);
                     s.operation_subclass = static_cast<std::uint8_t>((r >> 20) & 0x0f);
                     s.events = (r >> 24) & 0x40fbc;
                     s.data_source = static_cast<std::uint16_t>((r >> 44) % 16);
                     s.present = 7;
                     // The first round of samples has no thread's previous one.
                     s.interval_presence = written >= threads ? 1 : 0;
                     // Threads take strict turns, so sample 8 at time 800 belongs to the same
                     // thread as sample 0 at time 0, which makes the interval 800.
                     s.interval = static_cast<std::int64_t>(threads) * sample_interval;
                     ++written;
                     return true;
                 });
}

}

// The images directory has to hold prog and libfix.so. Copying throws if one is absent, while
// copies left by an earlier run in the same root are replaced.
void write_bench_capture(const boost::filesystem::path& capture_root, std::uint64_t samples,
                         const boost::filesystem::path& images, bench_samples_t kind)
{
    boost::filesystem::create_directories(capture_root / "images");
    const test::capture_writer_t capture(capture_root);
    capture.write_captured_xml("perf", "920");
    capture.write("session.xml", R"(<?xml version="1.0"?><session version="1"><image path="prog"/>)"
                                 R"(<image path="libfix.so"/></session>)");
    for (const char* name : {"prog", "libfix.so"}) {
        boost::filesystem::copy_file(images / name, capture_root / "images" / name,
                                     boost::filesystem::copy_options::overwrite_existing);
    }

    test::report_capture_writer_t writer(capture_root);
    std::vector<frame_t> functions;
    add_functions(functions, images / "prog", static_cast<std::int64_t>(writer.path("/opt/bench/prog")));
    add_functions(functions, images / "libfix.so", static_cast<std::int64_t>(writer.path("/opt/bench/libfix.so")));
    // Both kinds of samples take random numbers modulo functions.size(), which would divide by
    // zero on an empty list.
    if (functions.empty()) {
        throw std::runtime_error("the images hold no functions");
    }
    // Unique process and thread ids share one space.
    writer.process(100, 0, 1000, "bench");
    // The unique ids 1 to 8 given here have to agree with written % threads + 1, which the samples
    // carry.
    for (std::uint64_t t = 0; t < threads; ++t) {
        writer.thread(100, t + 1, static_cast<std::int32_t>(1000 + t), "worker " + std::to_string(t));
    }
    // The last sample lies at (samples - 1) * 100, inside the frame: 3 samples end at 200 and the
    // frame lasts 301.
    const auto duration = static_cast<std::int64_t>(samples) * sample_interval + 1;
    writer.time_frame({0, 0, duration, std::nullopt});

    std::mt19937_64 random(17);
    if (kind == bench_samples_t::spe) {
        write_spe_samples(writer, samples, functions, random);
        return;
    }
    // A fixed pool of chains, so that the call-stack tree stays the size of the pool.
    std::vector<std::vector<frame_t>> chains(chain_count);
    for (auto& chain : chains) {
        for (std::size_t i = 0; i < chain_length; ++i) {
            // Drawn with repetition, so a function may occur more than once in a chain.
            chain.push_back(functions[random() % functions.size()]);
        }
    }
    std::uint64_t written = 0;
    writer.write([&](test::capture_sample_t& s) {
        if (written == samples) {
            return false;
        }
        // Four fifths of the samples come from the hot chains.
        const std::size_t chain = random() % 5 != 0 ? random() % hot_chains : random() % chain_count;
        s = {0, static_cast<std::int64_t>(written) * sample_interval, static_cast<std::uint32_t>(written % threads),
             written % threads + 1, 0, 0, chains[chain], {}, {}, 0};
        ++written;
        return true;
    });
}

}
