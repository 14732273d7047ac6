#include "elfdwarf/process_capture_images.hpp"

#include "process_archive_members.hpp"

#include "elfdwarf/exception.hpp"
#include "elfdwarf/find_debug_file.hpp"
#include "elfdwarf/image_file_ref.hpp"
#include "elfdwarf/process_image.hpp"

#include "core/filesystem/list_regular_files.hpp"

#include <boost/filesystem/operations.hpp>

#include <optional>

namespace corvane::elfdwarf {
namespace {

void warn_unreadable(image_processing_context_t& context, const exception_t& e)
{
    context.progress.on_warning("Failed to process " + quoted_path(boost::filesystem::path(e.context()).filename().string())
                                + " due to ELF/DWARF exception: " + e.message());
}

bool process_plain_image(image_processing_context_t& context, const boost::filesystem::path& path,
                         const std::string& name, const std::function<bool()>& is_cancelled)
{
    const boost::filesystem::path debug_path = find_debug_file(context.directory.debug_files, path, name);
    file_mapping_t mapping;
    try {
        mapping = file_t::open(path);
    }
    catch (const exception_t& e) {
        warn_unreadable(context, e);
        return true;
    }
    const image_t image {mapping->bytes(), path.string(), "", 0};

    std::optional<image_file_ref_t> debug;
    if (!debug_path.empty() && boost::filesystem::is_regular_file(boost::filesystem::status(debug_path))
        && boost::filesystem::file_size(debug_path) != 0) {
        try {
            debug = image_file_ref_t::make(debug_path);
        }
        catch (const exception_t& e) {
            // The image is still worth its symbols without the debug file.
            warn_unreadable(context, e);
        }
    }
    std::optional<image_t> debug_image;
    if (debug) {
        debug_image = image_t {debug->data, debug->path, debug->entry, debug->offset};
    }
    return process_image(context, name, image, debug_image ? &*debug_image : nullptr, is_cancelled);
}

}

bool process_capture_images(const analysis::capture_directory_t& directory,
                            const std::set<std::string>& names,
                            const std::function<bool()>& is_cancelled,
                            image_processing_context_t& context)
{
    for (const auto& [name, path] : filesystem::list_regular_files(directory.images)) {
        if (names.find(name) == names.end()) {
            continue;
        }
        if (is_cancelled()) {
            return false;
        }
        // The name is the listed file name, which lies in the images folder by construction,
        // whatever a symbolic link of that name points to.
        const bool carried_on = path.extension() == ".apk"
                                    ? detail::process_archive_members(context, path, name, is_cancelled)
                                    : process_plain_image(context, path, name, is_cancelled);
        if (!carried_on) {
            return false;
        }
    }
    return true;
}

}
