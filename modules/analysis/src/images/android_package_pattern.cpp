/*
 * Searches a path component for its first dotted name with a regex compiled once per object. The
 * result points into the component's own characters and is empty without a match.
 */
#include "analysis/images/android_package_pattern.hpp"

#include "core/regex_string_view.hpp"

namespace corvane::analysis::images {

struct android_package_pattern_t::impl_t {
    // At least one dot is required: com.a.b-Q1== yields com.a.b, base yields nothing.
    boost::regex pattern{R"(([0-9A-Za-z_]+(?:\.[0-9A-Za-z_]+)+)(-[0-9A-Za-z\-]+==)?)", boost::regex::perl};
};

android_package_pattern_t::android_package_pattern_t() : impl_(std::make_unique<impl_t>()) {}

android_package_pattern_t::~android_package_pattern_t() = default;

std::string_view android_package_pattern_t::find(std::string_view component) const
{
    boost::match_results<std::string_view::const_iterator> match;
    if (!boost::regex_search(component.begin(), component.end(), match, impl_->pattern)) {
        return {};
    }
    return to_string_view(match[1]);
}

}
