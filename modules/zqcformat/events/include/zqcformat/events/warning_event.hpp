#pragma once

#include "zqcformat/events/warning.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace corvane::zqcformat::pass_two {

/// A warning for the capture warnings table, with a task when TaskOption is not void.
template <class TaskOption>
struct warning_event_t {
    TaskOption task;
    std::string title;
    std::string text;
    std::uint32_t category = 0;
    std::uint32_t severity = 0;
};

template <>
struct warning_event_t<void> {
    std::string title;
    std::string text;
    std::uint32_t category = 0;
    std::uint32_t severity = 0;
};

/// The table entry of a warning event: category and severity pass through unchanged.
template <class TaskOption>
analysis::warning_t to_warning(warning_event_t<TaskOption>&& event)
{
    return analysis::warning_t{std::move(event.title), static_cast<analysis::warning_category_t>(event.category),
                               static_cast<analysis::warning_severity_t>(event.severity), std::move(event.text)};
}

}
