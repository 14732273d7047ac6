#include "analysis/images/android_package.hpp"

#include <array>
#include <cstddef>

namespace corvane::analysis::images {

std::string_view find_android_package(const image_map_t& image_map, std::string_view component)
{
    return image_map.android_package_pattern().find(component);
}

namespace {

/// The first few non-empty components of a path and its last two; the rules look at no others.
struct path_components_t {
    std::array<std::string_view, 4> first{};
    std::string_view second_to_last;
    std::string_view last;
    std::size_t count = 0;
};

path_components_t split_path(std::string_view path)
{
    path_components_t parts;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        const std::size_t slash = path.find('/', begin);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > begin) {
            const std::string_view component = path.substr(begin, end - begin);
            if (parts.count < parts.first.size()) {
                parts.first[parts.count] = component;
            }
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

std::string_view android_package(const image_map_t& image_map, std::string_view path)
{
    const path_components_t parts = split_path(path);
    if (parts.count < 2 || parts.first[0] != "data") {
        return {};
    }
    const std::string_view second = parts.first[1];
    if (second == "app") {
        if (parts.count < 4) {
            return {};
        }
        const std::string_view package = find_android_package(image_map, parts.first[2]);
        if (!package.empty() || parts.count < 5) {
            return package;
        }
        return find_android_package(image_map, parts.first[3]);
    }
    if (second == "data") {
        return parts.count >= 3 ? find_android_package(image_map, parts.first[2]) : std::string_view();
    }
    if (second == "user") {
        return parts.count >= 5 ? find_android_package(image_map, parts.first[3]) : std::string_view();
    }
    if (parts.count < 3) {
        return {};
    }
    const std::string_view a = find_android_package(image_map, parts.second_to_last);
    const std::string_view b = find_android_package(image_map, parts.last);
    return !a.empty() && a == b ? a : std::string_view();
}

}
