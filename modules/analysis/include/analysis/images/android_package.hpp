#pragma once

#include "analysis/images/image_map.hpp"

#include <string_view>

namespace corvane::analysis::images {

/// The package name one path component holds (a view into it), or empty.
std::string_view find_android_package(const image_map_t& image_map, std::string_view component);

/// The package of an application path below /data (/data/app/<package>-<suffix>/...,
/// /data/data/<package>/..., /data/user/<n>/<package>/..., or a package named alike by the last
/// two components), a view into the path; empty when the path names none.
std::string_view android_package(const image_map_t& image_map, std::string_view path);

}
