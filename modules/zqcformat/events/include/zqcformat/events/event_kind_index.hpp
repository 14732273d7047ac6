#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane::zqcformat::pass_two {

namespace detail {

template <class Event, class Payload, std::size_t... I>
constexpr std::size_t event_kind_index(std::index_sequence<I...>) noexcept
{
    std::size_t kind = sizeof...(I);
    ((std::is_same_v<std::variant_alternative_t<I, Event>, std::unique_ptr<Payload>> ? (void)(kind = I) : (void)0),
     ...);
    return kind;
}

}

/// The index of Payload's box among the alternatives of Event, a variant of boxed payloads; the
/// alternative count when Payload is none of them.
template <class Event, class Payload>
inline constexpr std::size_t event_kind_index_v =
    detail::event_kind_index<Event, Payload>(std::make_index_sequence<std::variant_size_v<Event>>{});

}
