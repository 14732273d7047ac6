/*
 * Cuts a channel held in memory into frames for a handler and works out throughput; an empty
 * channel goes straight to finish().
 */
#include "handler_bench_feed.hpp"

#include <algorithm>

namespace corvane::tools {

void feed_in_frames(const std::string& channel, std::size_t frame_size,
                    zqcformat::pass_two::external_protocol_processor_t& handler)
{
    const auto* bytes = reinterpret_cast<const std::byte*>(channel.data());
    // frame_size must be above zero, or the loop never advances.
    for (std::size_t at = 0; at < channel.size(); at += frame_size) {
        handler.consume(bytes + at, std::min(frame_size, channel.size() - at));
    }
    handler.finish();
}

double mb_per_second(std::uint64_t bytes, double seconds)
{
    return static_cast<double>(bytes) / 1e6 / seconds;
}

}
