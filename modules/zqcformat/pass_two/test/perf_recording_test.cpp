// The real perf recording of the test fixtures through pass one and then the perf decoding of pass
// two: every record the kernel wrote becomes the events the recording's notes call for.

#include "core/codec/byte_cursor.hpp"
#include "data-source/linux/kallsyms_parser.hpp"
#include "perf_pass_two_fixture.hpp"
#include "test_support/file_contents.hpp"
#include "zqcformat/pass_one/capture_pass_one_record.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/perf_pass_one_frame_decoder.hpp"
#include "zqcformat/pass_one/vm_event_consumer_and_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace corvane::zqcformat::pass_two {
namespace {

using backtrace_t = thread_backtrace_event_t<task_id_t, ds::perf::perf_register_values_t>;

// The first byte of a frame's payload gives its type. The pass two loop below hands on a frame
// whose type byte equals this value and passes over the others.
constexpr std::uint8_t perf_data_frame = 12;

TEST(perf_recording, every_sample_of_the_recording_becomes_a_timer_backtrace)
{
    const char* source = std::getenv("TRELVIS_SOURCE_DIR");
    // GTEST_SKIP returns from the test, so the null pointer never reaches the std::string
    // constructor below, where it would be undefined behaviour.
    if (source == nullptr) {
        GTEST_SKIP() << "TRELVIS_SOURCE_DIR names the source tree when the test runs under ctest";
    }
    const std::string data = test::contents_of(std::string(source) +
                                                 "/testing/fixtures/cpu-clock-recording/capture/0000000000");
    const auto properties = testing::properties_with({});
    state::frame_index_t index;
    pass_one::vm_event_consumer_and_state_t pass_one_state(index);
    pass_one_state.trackers.kallsyms.set_parser(ds::lnx::kallsyms_parser_t(ds::lnx::kallsyms_line_pattern));
    pass_one::capture_pass_one_record_t record;
    capture::perfprotocol::perf_pass_one_frame_decoder_t decoder(properties, pass_one_state, record);

    // Frames: a little-endian uint32 length, then the payload, type byte first.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> frames;
    // The condition leaves at least four bytes for the length, so the subtraction in the ASSERT_LE
    // cannot wrap, and fewer than four trailing bytes end the walk. A length of 10 at offset 0
    // gives the frame {4, 10} and the next offset 14.
    for (std::uint64_t offset = 0; offset + 4 <= data.size();) {
        std::uint32_t length = 0;
        std::memcpy(&length, data.data() + offset, 4);
        ASSERT_LE(length, data.size() - offset - 4);
        frames.emplace_back(offset + 4, length);
        // The length is widened to 64 bits before the addition, so a value close to 2^32 cannot
        // wrap and send the walk backwards.
        offset += 4 + std::uint64_t{length};
    }
    // Each call makes a new cursor at the payload's first byte, so pass two reads a frame from its
    // start again, however far pass one moved its own cursor. The span points into data, which has
    // to outlive both passes.
    const auto payload = [&](std::uint64_t offset, std::uint32_t length) {
        return corvane::codec::byte_cursor_t(std::as_bytes(std::span(data.data() + offset, length)));
    };
    // Pass one goes through all the frames before pass two starts, because the timestamp mapper
    // and the dispatcher are built from the trackers and the perf state it fills.
    for (const auto& [offset, length] : frames) {
        decoder.process_frame({0, offset, length}, payload(offset, length));
    }

    const state::timestamp_mapper_t mapper = state::make_timestamp_mapper(pass_one_state.trackers.timestamps);
    testing::recording_queue_t queue;
    db::capture_warnings_t warnings;
    pass_two_enqueuer_t enqueuer(mapper, queue, warnings);
    perf_record_dispatcher_t dispatcher(pass_one_state.perf_state, properties.counters, enqueuer);
    for (const auto& [offset, length] : frames) {
        auto frame = payload(offset, length);
        // An empty frame has no type byte to read, so the length is tested before the cursor is
        // dereferenced. The type byte is then stepped over, since the dispatcher is given the
        // bytes that follow it.
        if (length > 0 && static_cast<std::uint8_t>(*frame.position) == perf_data_frame) {
            ++frame.position;
            dispatcher.consume_frame(frame);
        }
    }

    const auto backtraces = queue.of<backtrace_t>();
    ASSERT_EQ(backtraces.size(), 363u);
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> per_cpu_and_thread;
    for (const auto& [time, b] : backtraces) {
        EXPECT_EQ(b->kind, sample_classification_t::timer);
        EXPECT_EQ(b->task.pid, 7110u);
        // This has to be an ASSERT: front() on an empty vector in the next check would be
        // undefined.
        ASSERT_FALSE(b->call_chain.empty());
        EXPECT_EQ(b->call_chain.front(), ds::perf::perf_context_t::user);
        EXPECT_GE(time, 0);
        EXPECT_LE(time, 59825215);
        ++per_cpu_and_thread[{b->cpu, b->task.tid}];
    }
    // One thread stays on CPU 7 and the other on CPU 2 for the whole recording. The two counts add
    // up to the 363 backtraces, so no sample landed under a third pair.
    EXPECT_EQ(per_cpu_and_thread, (std::map<std::pair<std::uint32_t, std::uint32_t>, int>{{{7, 7110}, 183}, {{2, 7118}, 180}}));
    // The converted summary says the recording had neither tracepoints nor context-switch
    // records, so every sample switches its thread in on its CPU.
    ASSERT_FALSE(pass_one_state.perf_state.perf_capability);
    const auto switches = queue.of<thread_context_switch_event_t<task_id_t>>();
    ASSERT_EQ(switches.size(), backtraces.size());
    // Switches and backtraces are compared by index, which holds because a sample yields one of
    // each and both come off the queue in sample order. The ASSERT on equal sizes keeps the index
    // within both vectors.
    for (std::size_t i = 0; i < switches.size(); ++i) {
        EXPECT_EQ(switches[i].first, backtraces[i].first) << i;
        EXPECT_EQ(switches[i].second->task, backtraces[i].second->task) << i;
        EXPECT_EQ(switches[i].second->cpu, backtraces[i].second->cpu) << i;
    }
    const auto maps = queue.of<thread_mmap_event_t<task_id_t>>();
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].second->path, "/tmp/trelvis-workload/workload");
    EXPECT_EQ(maps[0].second->address, 0x401000u);
    EXPECT_EQ(maps[0].second->page_offset, 0x1000u);
    EXPECT_EQ(maps[1].second->path, "[vdso]");
    EXPECT_EQ(queue.of<thread_rename_event_t<task_id_t>>().size(), 2u);
    const auto forks = queue.of<thread_fork_event_t<task_id_t>>();
    ASSERT_EQ(forks.size(), 1u);
    // The forked thread 7118 belongs to process 7110 and is the one whose samples were counted on
    // CPU 2.
    EXPECT_EQ(forks[0].second->child, (task_id_t{7110, true, 7118}));
    EXPECT_EQ(queue.of<thread_exit_event_t<task_id_t>>().size(), 2u);
    EXPECT_TRUE(queue.of<warning_event_t<std::optional<task_id_t>>>().empty());
}

}
}
