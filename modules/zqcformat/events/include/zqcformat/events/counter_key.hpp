#pragma once

#include <cstdint>
#include <variant>

namespace corvane::zqcformat::pass_two {

/// A counter defined by a user-space annotation message.
struct annotation_counter_key_t {
    std::uint32_t value = 0;
    friend constexpr auto operator<=>(const annotation_counter_key_t&, const annotation_counter_key_t&) = default;
};

/// A counter of an Android trace marker.
struct atrace_counter_key_t {
    std::uint32_t value = 0;
    friend constexpr auto operator<=>(const atrace_counter_key_t&, const atrace_counter_key_t&) = default;
};

/// A key of the capture's own counter definitions.
struct capture_counter_key_t {
    std::uint32_t value = 0;
    friend constexpr auto operator<=>(const capture_counter_key_t&, const capture_counter_key_t&) = default;
};

/// A counter the user defined over a kernel tracepoint.
struct tracepoint_counter_key_t {
    std::uint32_t value = 0;
    friend constexpr auto operator<=>(const tracepoint_counter_key_t&, const tracepoint_counter_key_t&) = default;
};

/// The key of counter and activity events; the alternative index says which table the value belongs to.
using counter_key_t =
    std::variant<annotation_counter_key_t, atrace_counter_key_t, capture_counter_key_t, tracepoint_counter_key_t>;

static_assert(sizeof(counter_key_t) == 8);

}
