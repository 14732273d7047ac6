/*
 * Turns a type-erased payload and its variant index into an owning event_variant_t, moving from
 * the caller's object, and queues it.
 */
#include "zqcformat/pass_two/pass_two_event_queue.hpp"

#include <array>

namespace corvane::zqcformat::pass_two {
namespace {

using boxer_t = event_variant_t (*)(void*);

template <std::size_t I>
event_variant_t box_kind(void* payload)
{
    using payload_t = event_payload_t<I>;
    return event_variant_t(std::in_place_index<I>, std::make_unique<payload_t>(std::move(*static_cast<payload_t*>(payload))));
}

template <std::size_t... I>
constexpr std::array<boxer_t, sizeof...(I)> box_table(std::index_sequence<I...>) noexcept
{
    return {&box_kind<I>...};
}

constexpr auto boxers = box_table(std::make_index_sequence<std::variant_size_v<event_variant_t>>{});

}

// The index must match the payload's real type, as the cast from void* is unchecked; at() throws
// on an index past the table.
void pass_two_event_queue_t::push_payload(std::int64_t timestamp, std::size_t kind, void* payload)
{
    push_event(timestamp, boxers.at(kind)(payload));
}

}
