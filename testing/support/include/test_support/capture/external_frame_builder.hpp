#pragma once

#include "test_support/capture/byte_writer.hpp"
#include "test_support/capture/frame.hpp"

#include <cstdint>
#include <string>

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

}
