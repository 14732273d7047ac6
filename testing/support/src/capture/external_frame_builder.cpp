#include "test_support/capture/external_frame_builder.hpp"

namespace corvane::test {

external_frame_builder_t::external_frame_builder_t()
{
    bytes_.byte(static_cast<std::uint8_t>(frame_type_t::external));
}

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

}
