/*
 * Encodes key and text records, in the given order, behind a metadata type byte; each text ends at
 * a NUL and so can't contain one.
 */
#include "test_support/capture/metadata_frame_builder.hpp"

#include "test_support/capture/byte_writer.hpp"

namespace corvane::test {

frame_t metadata_frame(const std::vector<std::pair<std::uint32_t, std::string>>& records)
{
    byte_writer_t bytes;
    bytes.byte(static_cast<std::uint8_t>(frame_type_t::metadata));
    for (const auto& [key, text] : records) {
        bytes.packed(key).nul_text(text);
    }
    return frame_t{bytes.data()};
}

}
