#pragma once

// Kept apart from the other text helpers so that only the users of regular expressions pull
// in the regex library's headers.
#include <boost/regex.hpp>

#include <concepts>
#include <iterator>
#include <memory>
#include <string_view>

namespace corvane {

/// The characters a sub-match covers, without copying; an unmatched or empty sub-match gives
/// the empty view. The view is valid as long as the searched text is.
template <std::contiguous_iterator iterator_t>
    requires std::same_as<std::iter_value_t<iterator_t>, char>
std::string_view to_string_view(const boost::sub_match<iterator_t>& match) noexcept
{
    if (!match.matched || match.first == match.second) {
        return {};
    }
    return std::string_view(std::to_address(match.first),
                            static_cast<std::size_t>(match.second - match.first));
}

}
