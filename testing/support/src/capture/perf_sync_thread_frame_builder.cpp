/*
 * Builds one frame for a thread: the frame type, CPU, pid, tid and frequency, followed by clock
 * and counter pairs that run to the end of the frame with no count in front.
 */
#include "test_support/capture/perf_sync_thread_frame_builder.hpp"

#include "test_support/capture/byte_writer.hpp"

namespace corvane::test {

frame_t perf_sync_thread_frame(std::uint32_t cpu, std::int32_t pid, std::int32_t tid, std::uint64_t freq,
                               const std::vector<sync_pair_t>& pairs)
{
    byte_writer_t bytes;
    bytes.byte(static_cast<std::uint8_t>(frame_type_t::perf_sync_thread)).packed(cpu).packed(pid).packed(tid);
    bytes.packed_word(freq);
    for (const auto& pair : pairs) {
        bytes.packed_word(pair.clock_monotonic_raw).packed_word(pair.vcount);
    }
    return frame_t{bytes.data()};
}

}
