#pragma once

#include <memory>
#include <string_view>

namespace corvane::analysis::images {

/// The pattern that picks an Android package name out of one path component: a dotted name of
/// at least two parts, optionally followed by "-" and a "=="-terminated suffix. Kept behind a
/// pointer so that the regex library stays out of the image map's users.
class android_package_pattern_t {
public:
    android_package_pattern_t();
    ~android_package_pattern_t();
    android_package_pattern_t(const android_package_pattern_t&) = delete;
    android_package_pattern_t& operator=(const android_package_pattern_t&) = delete;

    /// The package name the component holds (a view into it), or empty.
    std::string_view find(std::string_view component) const;

private:
    struct impl_t;
    std::unique_ptr<impl_t> impl_;
};

}
