#include "analysis/images/collect_images.hpp"

#include "elfdwarf/exception.hpp"
#include "elfdwarf/opened_image.hpp"

#include "core/filesystem/copy_file.hpp"
#include "core/filesystem/real_folder.hpp"
#include "core/log_record.hpp"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>

#include <string>
#include <vector>

namespace corvane::analysis::images {
namespace {

/// A name taken from an image that may only name a file in a folder, never a path elsewhere.
bool is_plain_file_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

/// The places of the local system where the image's separate debug file may lie, in order.
std::vector<std::string> debug_file_candidates(const boost::filesystem::path& image, const elfdwarf::debug_identity_t& id)
{
    const std::string text = image.string();
    const std::size_t slash = text.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : text.substr(0, slash);
    const std::string name = image.filename().string();
    const std::string& build_id = id.build_id;
    const std::string& link = id.gnu_debuglink;

    std::vector<std::string> candidates;
    if (!build_id.empty()) {
        candidates.push_back("/usr/lib/debug/.build-id/" + build_id.substr(0, 2) + "/"
                             + (build_id.size() > 2 ? build_id.substr(2) : std::string()) + ".debug");
    }
    if (is_plain_file_name(link)) {
        if (link != name) {
            candidates.push_back(folder + "/" + link);
        }
        candidates.push_back(folder + "/.debug/" + link);
        candidates.push_back("/usr/lib/debug/" + folder + "/" + link);
    }
    return candidates;
}

bool collect_kernel_module(const capture_directory_t& directory, const std::string& module,
                           const filesystem::kernel_module_locator_t& locator)
{
    CORVANE_LOG(debug) << "      Looking for kernel module of " << module << "...";
    const boost::filesystem::path file = locator.locate(module);
    if (file.empty()) {
        CORVANE_LOG(warning) << "Could not find image for kernel module " << module;
        return false;
    }
    const std::string name = file.filename().string();
    const boost::filesystem::path target = directory.images / name;
    if (name.size() > 2 && name.compare(name.size() - 3, 3, ".ko") == 0) {
        return filesystem::copy_file(file, target);
    }
    CORVANE_LOG(warning) << "Failed to copy " << file << " into " << target << " as it does not end .ko";
    return false;
}

bool collect_image(const capture_directory_t& directory, const boost::filesystem::path& image)
{
    if (!image.has_root_directory()) {
        CORVANE_LOG(warning) << "Ignoring relative path " << image;
        return false;
    }
    if (!boost::filesystem::is_regular_file(boost::filesystem::status(image))) {
        CORVANE_LOG(warning) << "Not a regular file, ignoring path " << image;
        return false;
    }
    std::vector<std::string> candidates;
    try {
        elfdwarf::opened_image_t opened;
        elfdwarf::open_image_file(opened, image);
        candidates = debug_file_candidates(image, opened.file.build_id());
    }
    catch (const elfdwarf::exception_t& e) {
        CORVANE_LOG(warning) << "Failed to process " << image << " due to ELF/DWARF exception: " << e.what();
        return false;
    }
    const std::string name = image.filename().string();
    if (!filesystem::copy_file(image, directory.images / name)) {
        return false;
    }
    const boost::filesystem::path target = directory.debug_files / (name + ".debug");
    for (const std::string& candidate : candidates) {
        const boost::filesystem::path path(candidate);
        if (path.has_root_directory() && boost::filesystem::is_regular_file(boost::filesystem::status(path))
            && filesystem::copy_file(path, target)) {
            break;
        }
    }
    return true;
}

}

bool collect_images(const capture_directory_t& directory,
                    const std::set<std::string>& executable_paths,
                    const cancellation_predicate_t&,
                    const filesystem::kernel_module_locator_t* locator)
{
    if (!executable_paths.empty()) {
        // Copies go only into folders of the capture itself, never through a link to elsewhere.
        for (const boost::filesystem::path& folder : {directory.images, directory.debug_files}) {
            if (boost::filesystem::exists(boost::filesystem::symlink_status(folder)) && !filesystem::is_real_folder(folder)) {
                CORVANE_LOG(error) << "WARNING: Not collecting images as " << folder << " is not a folder of the capture";
                return false;
            }
        }
        const bool created = boost::filesystem::create_directories(directory.debug_files);
        if (!created && !boost::filesystem::is_directory(directory.debug_files)) {
            CORVANE_LOG(warning) << "Failed to create images and debug files directories " << directory.debug_files;
            return false;
        }
    }
    bool result = false;
    for (const std::string& path : executable_paths) {
        if (path.empty()) {
            continue;
        }
        try {
            if (path.front() != '/') {
                if (locator != nullptr && collect_kernel_module(directory, path, *locator)) {
                    result = true;
                }
            }
            else if (collect_image(directory, boost::filesystem::path(path))) {
                result = true;
            }
        }
        catch (const boost::filesystem::filesystem_error& e) {
            CORVANE_LOG(warning) << "Failed to process " << path << " due to filesystem exception: " << e.what();
        }
    }
    return result;
}

}
