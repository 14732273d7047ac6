/*
 * Feeds each chunk to the packet parser until no bytes are left, hands finished packets to the
 * processor, and lets finish flush what the processor still holds back.
 */
#include "zqcformat/external/estate_perfetto.hpp"

#include <span>

namespace corvane::zqcformat::external {

template <class Sink>
void estate_perfetto_t<Sink>::consume(const std::byte* bytes, std::size_t length)
{
    std::span<const std::byte> rest(bytes, length);
    while (!rest.empty()) {
        auto result = parser_.parse_next(rest);
        rest = result.rest;
        // A step may consume bytes without completing a packet.
        if (result.packet) {
            processor_.process_packet(*result.packet);
        }
    }
}

template <class Sink>
void estate_perfetto_t<Sink>::finish()
{
    processor_.finish();
}

template class estate_perfetto_t<pass_one_sink_t>;
template class estate_perfetto_t<pass_two_sink_t>;

}
