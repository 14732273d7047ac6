#pragma once

#include "data-source/ftrace/tracepoint_format.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::ds::ftrace {

/// The tracepoint formats of one machine, parsed from the format texts of its proc records as
/// they arrive. The first format of an id and the first id of a short name stay; a later header
/// event or header page replaces the earlier one.
class tracepoint_format_registry_t {
public:
    /// Parses the text by its type. A malformed text throws codec_exception_t code 25 with the
    /// whole text as context and leaves the registry as it was.
    void add(const linux_tracepoint_fmt_event_t& event);

    [[nodiscard]] const std::optional<tracepoint_header_event_t>& header_event() const noexcept { return header_event_; }
    [[nodiscard]] const std::optional<std::vector<tracepoint_field_t>>& header_page() const noexcept
    {
        return header_page_;
    }
    /// The format of the id, or null.
    [[nodiscard]] const tracepoint_format_t* find_format(std::int64_t id) const;
    /// The id of the short name (the name after its last '/').
    [[nodiscard]] std::optional<std::int64_t> find_id(std::string_view short_name) const;
    [[nodiscard]] std::size_t format_count() const noexcept { return formats_.size(); }

private:
    void add_header_event(const std::string& text);
    void add_header_page(const std::string& text);
    void add_format(const std::string& text);

    std::optional<tracepoint_header_event_t> header_event_;
    std::optional<std::vector<tracepoint_field_t>> header_page_;
    std::unordered_map<std::int64_t, tracepoint_format_t> formats_;
    std::map<std::string, std::int64_t, std::less<>> ids_;
};

/// The part of a format name after its last '/', the whole name without one; a name ending in
/// '/' is an assertion failure.
std::string_view tracepoint_short_name(std::string_view name);

}
