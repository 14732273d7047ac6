/*
 * Builds one SPE AUX frame from a CPU, a stream offset and a chunk of data.
 */
#include "test_support/capture/spe_aux_frame_builder.hpp"

#include "test_support/capture/byte_writer.hpp"

namespace corvane::test {

frame_t spe_aux_frame(std::uint32_t cpu, std::uint64_t offset, const std::string& data,
                      std::optional<std::uint32_t> length_field, const std::string& trailing)
{
    byte_writer_t bytes;
    bytes.byte(static_cast<std::uint8_t>(frame_type_t::spe_aux)).packed(cpu).packed_word(offset);
    // length_field can contradict the real size, and trailing is not counted by default, so tests
    // can form inconsistent frames.
    bytes.packed(length_field.value_or(static_cast<std::uint32_t>(data.size()))).bytes(data).bytes(trailing);
    return frame_t{bytes.data()};
}

}
