/*
 * Derives an Android package name from the position of a path's components below "data". Each
 * known layout has its own component to search, and a path that fits none gives an empty view.
 */
#include "analysis/images/android_package.hpp"

#include "path_components.hpp"

namespace corvane::analysis::images {

std::string_view find_android_package(const image_map_t& image_map, std::string_view component)
{
    return image_map.android_package_pattern().find(component);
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
        // In data/app/~~x==/com.a.b-Q==/base.apk the third component has no dotted name, so the
        // fourth is tried and gives com.a.b.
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
    // In other folders one dotted name could be an ordinary file name, so the last two components
    // must agree: com.a.b/com.a.b-1 gives com.a.b.
    const std::string_view a = find_android_package(image_map, parts.second_to_last);
    const std::string_view b = find_android_package(image_map, parts.last);
    return !a.empty() && a == b ? a : std::string_view();
}

}
