/*
 * Picks the values of wanted keys out of an event's argument text in one pass, without copying, so
 * the results are views that last only as long as the text. Entries are cut at commas and tabs,
 * and each entry is cut into tokens at spaces, colons and equals signs. A wanted key takes the
 * next token of its entry: with the key pid, "comm=a b pid=7" gives 7.
 */
#include "data-source/ftrace/ftrace_args.hpp"

#include <cstddef>

namespace corvane::ds::ftrace {
namespace {

constexpr bool ends_entry(char c) noexcept { return c == ',' || c == '\t'; }
constexpr bool ends_token(char c) noexcept { return c == ' ' || c == ':' || c == '='; }

/// Calls f with each non-empty piece of text between separators.
template <class IsSeparator, class F>
void for_each_piece(std::string_view text, IsSeparator is_separator, F&& f)
{
    std::size_t start = 0;
    // Runs one step past the last character so that a piece without a separator behind it is still
    // delivered.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_separator(text[i])) {
            if (i > start) {
                f(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
}

}

std::vector<std::optional<std::string_view>> parse_ftrace_args(std::string_view text,
                                                               std::span<const std::string_view> keys)
{
    std::vector<std::optional<std::string_view>> values(keys.size());
    const auto wanted = [&keys](std::string_view token) -> std::ptrdiff_t {
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (keys[k] == token) {
                return static_cast<std::ptrdiff_t>(k);
            }
        }
        return -1;
    };
    for_each_piece(text, ends_entry, [&](std::string_view entry) {
        // The token waiting for its partner, and which wanted key it is (-1: none).
        std::optional<std::string_view> pending;
        std::ptrdiff_t pending_key = -1;
        for_each_piece(entry, ends_token, [&](std::string_view token) {
            // The partner of a wanted key is never tested as a key itself, and a repeated key
            // overwrites its earlier value.
            if (pending && pending_key >= 0) {
                values[static_cast<std::size_t>(pending_key)] = token;
                pending.reset();
                return;
            }
            pending = token;
            pending_key = wanted(token);
        });
        // A wanted key that ends its entry gets an empty view, which tells it apart from an absent
        // key's nullopt.
        if (pending && pending_key >= 0) {
            values[static_cast<std::size_t>(pending_key)] = std::string_view();
        }
    });
    return values;
}

}
