#pragma once

#include "test_support/capture/byte_writer.hpp"
#include "test_support/capture/frame.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

/// An external frame (type 10): close pairs (-1, fd), then at most one piece of channel data.
class external_frame_builder_t {
public:
    external_frame_builder_t();

    external_frame_builder_t& close(std::int32_t fd);
    /// The channel's fd and its data, which run to the end of the frame.
    external_frame_builder_t& data(std::int32_t fd, const std::string& bytes);
    external_frame_builder_t& raw(const std::string& bytes);

    frame_t frame() const { return frame_t{bytes_.data()}; }

private:
    byte_writer_t bytes_;
};

/// The whole stream of one channel: its first line, a "\n" and the protocol's bytes.
std::string channel_stream(const std::string& first_line, const std::string& bytes);

/// The stream as the daemon sends it on fd: one data frame per run of bytes, cut before each of
/// the given positions (ascending, inside the stream), so a cut may fall anywhere, the first
/// line included. Frames of several fds may be interleaved in any order.
std::vector<frame_t> channel_frames(std::int32_t fd, const std::string& stream, const std::vector<std::size_t>& cuts);

}
