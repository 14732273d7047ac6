#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::zqcformat::pass_two {

/// Gives every (namespace, name) pair of the capture an id of its own, from 2 up in order of
/// first sight, one counter for all namespaces. The annotation trackers write these ids as the
/// source of their channels, so they never meet the producers' sources 0 and 1 or each other.
class annotation_name_interner_t {
public:
    static constexpr std::uint64_t first_id = 2;

    std::uint64_t id(std::int32_t name_space, std::string_view name);

private:
    struct less_t {
        using is_transparent = void;
        template <class L, class R>
        bool operator()(const std::pair<std::int32_t, L>& left, const std::pair<std::int32_t, R>& right) const noexcept
        {
            if (left.first != right.first) {
                return left.first < right.first;
            }
            return std::string_view(left.second) < std::string_view(right.second);
        }
    };

    std::map<std::pair<std::int32_t, std::string>, std::uint64_t, less_t> ids;
    std::uint64_t next = first_id;
};

}
