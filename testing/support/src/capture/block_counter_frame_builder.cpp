/*
 * Builds a block counter frame: the frame type and CPU go in once, then key and value pairs as
 * packed integers, or raw bytes for irregular content.
 */
#include "test_support/capture/block_counter_frame_builder.hpp"

namespace corvane::test {

block_counter_frame_builder_t::block_counter_frame_builder_t(std::uint32_t cpu)
{
    bytes_.byte(static_cast<std::uint8_t>(frame_type_t::block_counter)).packed(cpu);
}

block_counter_frame_builder_t& block_counter_frame_builder_t::record(std::int32_t key, std::int64_t value)
{
    bytes_.packed(key).packed(value);
    return *this;
}

block_counter_frame_builder_t& block_counter_frame_builder_t::raw(const std::string& bytes)
{
    bytes_.bytes(bytes);
    return *this;
}

}
