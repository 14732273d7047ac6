/*
 * Builds external frames, which carry a descriptor and a piece of that channel's bytes, and splits
 * a whole stream into such frames.
 */
#include "test_support/capture/external_frame_builder.hpp"

#include <stdexcept>

namespace corvane::test {

external_frame_builder_t::external_frame_builder_t()
{
    bytes_.byte(static_cast<std::uint8_t>(frame_type_t::external));
}

// Puts -1 where a data frame has its descriptor, then the descriptor being closed.
external_frame_builder_t& external_frame_builder_t::close(std::int32_t fd)
{
    bytes_.packed(-1).packed(fd);
    return *this;
}

external_frame_builder_t& external_frame_builder_t::data(std::int32_t fd, const std::string& bytes)
{
    bytes_.packed(fd).bytes(bytes);
    return *this;
}

external_frame_builder_t& external_frame_builder_t::raw(const std::string& bytes)
{
    bytes_.bytes(bytes);
    return *this;
}

std::string channel_stream(const std::string& first_line, const std::string& bytes)
{
    return first_line + "\n" + bytes;
}

std::vector<frame_t> channel_frames(std::int32_t fd, const std::string& stream, const std::vector<std::size_t>& cuts)
{
    std::vector<frame_t> frames;
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        // A cut at 0, at the end or repeated would make an empty piece, so it is refused. Cuts 4
        // and 9 in a 20-byte stream give pieces of 4, 5 and 11 bytes.
        if (cut <= start || cut >= stream.size()) {
            throw std::invalid_argument("channel_frames: cuts must ascend inside the stream");
        }
        frames.push_back(external_frame_builder_t().data(fd, stream.substr(start, cut - start)).frame());
        start = cut;
    }
    // The remainder goes in last; with no cuts it is the whole stream.
    frames.push_back(external_frame_builder_t().data(fd, stream.substr(start)).frame());
    return frames;
}

}
