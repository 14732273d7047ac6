/*
 * Derives from a capture path the short name that can stand in output file names: the last path
 * component without its extension, or the parent's when the last one gives no usable name.
 */
#include "utils/capture_name.hpp"

#include <boost/filesystem/operations.hpp>

namespace corvane::trelvis {

namespace {

std::string stem_of(const std::string& component)
{
    if (component == "." || component == "..") {
        return component;
    }
    // The root directory has no name that could stand in a file name.
    if (component == "/") {
        return {};
    }
    // Only the last extension goes: "run.a.b" becomes "run.a", and ".b" becomes empty.
    const std::size_t dot = component.rfind('.');
    return dot == std::string::npos ? component : component.substr(0, dot);
}

}

std::string capture_name(const boost::filesystem::path& capture_root)
{
    const boost::filesystem::path absolute = boost::filesystem::absolute(capture_root);
    const std::string last = absolute.filename().string();
    const std::string stem = stem_of(last);
    if (!stem.empty() && last != "." && last != "..") {
        return stem;
    }
    return stem_of(absolute.parent_path().filename().string());
}

}
