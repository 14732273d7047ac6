#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

/// The first payload byte of a capture frame.
enum class frame_type_t : std::uint8_t {
    summary = 1,
    block_counter = 5,
    external = 10,
    proc = 11,
    perf_data = 12,
    spe_aux = 14,
    perf_sync_thread = 15,
    metadata = 16,
};

/// One frame's payload, the type byte first.
struct frame_t {
    std::string payload;
};

/// A frame whose payload is exactly the given bytes (any type byte, or none at all).
inline frame_t raw_frame(std::string payload)
{
    return frame_t{std::move(payload)};
}

/// Where a frame's payload landed in its data file.
struct frame_position_t {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

/// The bytes of one numbered data file: length-prefixed frames, with hooks for damaged files.
class data_file_builder_t {
public:
    /// A length word that tells the truth, then the payload.
    data_file_builder_t& frame(const frame_t& frame);
    /// A length word of the given value, then the payload (a lie when they differ).
    data_file_builder_t& frame_with_length(const frame_t& frame, std::uint32_t length_word);
    /// Bytes outside any frame, such as stray bytes after the last one.
    data_file_builder_t& raw(const std::string& bytes);
    /// Replaces one byte of the finished file.
    data_file_builder_t& replace_byte(std::uint64_t offset, std::uint8_t value);

    /// The file's bytes; a replaced byte beyond the end is an error of the test.
    std::string bytes() const;
    /// The payload of each frame added by `frame` or `frame_with_length`, in order.
    const std::vector<frame_position_t>& positions() const noexcept { return positions_; }

private:
    std::string bytes_;
    std::vector<frame_position_t> positions_;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> replacements_;
};

}
