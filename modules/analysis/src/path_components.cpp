/*
 * Splits a path in one pass without copying: the array fills from the front while the last two
 * components slide along.
 */
#include "path_components.hpp"

namespace corvane::analysis {

path_components_t split_path(std::string_view path) noexcept
{
    path_components_t parts;
    std::size_t begin = 0;
    // After a trailing '/', begin equals the size; that turn finds nothing and leaves.
    while (begin <= path.size()) {
        const std::size_t slash = path.find('/', begin);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > begin) {
            const std::string_view component = path.substr(begin, end - begin);
            if (parts.count < parts.first.size()) {
                parts.first[parts.count] = component;
            }
            // Counts past the array too: "/a/b/c/d/e" gives 5, with e only in last.
            ++parts.count;
            parts.second_to_last = parts.last;
            parts.last = component;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        begin = slash + 1;
    }
    return parts;
}

}
