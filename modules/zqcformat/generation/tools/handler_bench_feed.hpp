#pragma once

#include "zqcformat/events/external_protocol_processor.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::tools {

/// Hands the channel to the handler in frames of frame_size bytes, as generation hands it the
/// channel's pieces, then finishes it.
void feed_in_frames(const std::string& channel, std::size_t frame_size,
                    zqcformat::pass_two::external_protocol_processor_t& handler);

/// Decimal megabytes per second.
double mb_per_second(std::uint64_t bytes, double seconds);

}
