/*
 * Turns the text of one atrace marker into an annotation or counter event and pushes it to the
 * enqueuer. The first letter picks the shape: B and E push and pop a nested annotation, S and F
 * begin and end an async one, C sets a counter. A marker that does not fit its shape is dropped
 * without an event or an error.
 */
#include "zqcformat/pass_two/atrace_tracepoint_processor.hpp"

#include "zqcformat/events/annotation_events.hpp"
#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/task_id.hpp"

#include "core/murmur_hash64a.hpp"
#include "core/parse_marker_integer.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <type_traits>

namespace corvane::zqcformat::pass_two {
namespace {

/// The seed of the string hash whose colours the markers have always had.
constexpr std::uint64_t colour_seed = 0xc70f6907;

/// A decimal field with at most one sign, filling the whole text.
template <class T>
std::optional<T> parse_signed_field(std::string_view text)
{
    static_assert(std::is_signed_v<T>);
    // std::from_chars takes a minus sign but no plus, so one plus is removed here. Without the
    // check after it, +-5 would be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    T value = 0;
    const char* const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

}

std::uint32_t atrace_name_colour(std::string_view name) noexcept
{
    const auto h = static_cast<std::uint32_t>(murmur_hash64a(name, colour_seed) & 3u);
    // One is added before the shift so that the result is never 0: low hash bits of 2 give
    // 0x03000000.
    return (h + 1u) << 24;
}

void atrace_tracepoint_processor_t::process(state::delta_timestamp_t t, std::uint32_t pid, bool pid_valid,
                                            std::uint32_t tid, std::string_view marker)
{
    if (marker.empty()) {
        return;
    }
    const task_id_t task{pid, pid_valid, tid};
    const char type = marker.front();
    if (type == 'E') {
        if (marker.size() == 1 || marker[1] == '|') {
            enqueuer_.push(t, annotation_text_flame_pop_event_t<task_id_t>{task, std::string(atrace_flamechart_group)});
        }
        return;
    }
    if (type != 'B' && type != 'C' && type != 'F' && type != 'S') {
        return;
    }
    if (marker.size() <= 2 || marker[1] != '|') {
        return;
    }
    const std::size_t second = marker.find('|', 2);
    if (second == std::string_view::npos) {
        return;
    }
    // The last bar ends the name, so a name may hold bars itself: C|12|a|b|7 has its second bar at
    // 4 and its last at 8, which gives the name a|b and the value 7. B has no value, so its name
    // runs to the end of the marker.
    const std::size_t last = marker.rfind('|');
    if (type != 'B' && last == second) {
        return;
    }
    // This number just has to be valid; the task is built from the pid and tid the caller passed.
    if (!parse_signed_field<std::int32_t>(marker.substr(2, second - 2))) {
        return;
    }
    if (type == 'B') {
        const std::string_view name = marker.substr(second + 1);
        enqueuer_.push(t, annotation_text_flame_push_event_t<task_id_t>{task, atrace_name_colour(name),
                                                                        std::string(atrace_flamechart_group),
                                                                        std::string(name)});
        return;
    }
    const std::string_view name = marker.substr(second + 1, last - second - 1);
    const std::string_view value = marker.substr(last + 1);
    if (type == 'C') {
        const std::optional<std::int64_t> number = parse_signed_field<std::int64_t>(value);
        if (name.empty() || !number) {
            return;
        }
        const std::uint32_t key = counters_.key_of(name);
        // Negative values travel as two's complement: -1 becomes 2^64 - 1.
        enqueuer_.push(t, counter_event_t<task_id_t>{std::nullopt, task, atrace_counter_key_t{key},
                                                     static_cast<std::uint64_t>(*number)});
        return;
    }
    const std::optional<std::uint32_t> cookie = parse_marker_integer(value, 10);
    if (!cookie) {
        return;
    }
    if (type == 'S') {
        enqueuer_.push(t, annotation_text_async_begin_event_t<task_id_t>{task, *cookie, atrace_name_colour(name),
                                                                         std::string(atrace_async_group),
                                                                         std::string(name)});
    } else {
        enqueuer_.push(t, annotation_text_async_end_event_t<task_id_t>{task, *cookie, std::string(atrace_async_group)});
    }
}

}
