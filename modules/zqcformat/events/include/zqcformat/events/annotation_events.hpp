/*
 * Plain payloads for annotation events, templated on the task identity so that they depend on no
 * particular task type. Async spans come as a begin and an end sharing cookie and group name,
 * while flame spans are pushed and popped by group name alone.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {

template <class Task>
struct annotation_bookmark_event_t {
    // Optional here only: the other payloads in this header always carry a task.
    std::optional<Task> task;
    /// ARGB.
    std::uint32_t colour = 0;
    std::string text;
};

template <class Task>
struct annotation_text_event_t {
    Task task;
    /// 1 for user-space annotation messages, 0 for kernel tracepoint annotations.
    std::uint64_t source = 0;
    std::uint32_t channel = 0;
    std::uint32_t colour = 0;
    std::string text;
};

template <class Task>
struct annotation_text_name_channel_event_t {
    Task task;
    std::uint64_t source = 0;
    std::uint32_t group = 0;
    std::uint32_t channel = 0;
    std::string name;
};

template <class Task>
struct annotation_text_name_group_event_t {
    Task task;
    std::uint64_t source = 0;
    std::uint32_t group = 0;
    std::string name;
};

template <class Task>
struct annotation_text_async_begin_event_t {
    Task task;
    std::uint32_t cookie = 0;
    std::uint32_t colour = 0;
    std::string group_name;
    std::string text;
};

template <class Task>
struct annotation_text_async_end_event_t {
    Task task;
    // The end repeats no text or colour, so those must be kept from the begin with the same
    // cookie.
    std::uint32_t cookie = 0;
    std::string group_name;
};

template <class Task>
struct annotation_text_flame_push_event_t {
    Task task;
    std::uint32_t colour = 0;
    std::string group_name;
    std::string text;
};

template <class Task>
struct annotation_text_flame_pop_event_t {
    Task task;
    std::string group_name;
};

template <class Task>
struct annotation_visual_event_t {
    Task task;
    std::string text;
    // Owned by the payload; no format is recorded beside the bytes.
    std::vector<std::byte> image;
};

}
