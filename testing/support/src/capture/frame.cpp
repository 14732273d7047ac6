/*
 * Joins frames into a data file, with a 32-bit little-endian length before each payload, and
 * records where the payloads lie.
 */
#include "test_support/capture/frame.hpp"

#include "test_support/capture/byte_writer.hpp"

#include <stdexcept>

namespace corvane::test {

data_file_builder_t& data_file_builder_t::frame(const frame_t& frame)
{
    return frame_with_length(frame, static_cast<std::uint32_t>(frame.payload.size()));
}

// The word may differ from the payload's size; the payload is still written whole.
data_file_builder_t& data_file_builder_t::frame_with_length(const frame_t& frame, std::uint32_t length_word)
{
    byte_writer_t length;
    length.u32_le(length_word);
    bytes_ += length.data();
    // Taken after the length word is appended, so the offset points at the payload itself.
    positions_.push_back({bytes_.size(), frame.payload.size()});
    bytes_ += frame.payload;
    return *this;
}

data_file_builder_t& data_file_builder_t::raw(const std::string& bytes)
{
    bytes_ += bytes;
    return *this;
}

data_file_builder_t& data_file_builder_t::replace_byte(std::uint64_t offset, std::uint8_t value)
{
    replacements_.emplace_back(offset, value);
    return *this;
}

std::string data_file_builder_t::bytes() const
{
    std::string result = bytes_;
    // Applied to a copy, in call order, so the last value for an offset wins. Offsets count length
    // words too.
    for (const auto& [offset, value] : replacements_) {
        if (offset >= result.size()) {
            throw std::out_of_range("replaced byte lies beyond the data file");
        }
        result[offset] = static_cast<char>(value);
    }
    return result;
}

}
