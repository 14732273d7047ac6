#include "elfdwarf/find_debug_file.hpp"

#include "elfdwarf/exception.hpp"
#include "elfdwarf/opened_image.hpp"

#include "core/filesystem/plain_file_name.hpp"
#include "core/log_record.hpp"

#include <boost/filesystem/operations.hpp>

#include <vector>

namespace corvane::elfdwarf {
namespace {

/// A name taken from an image that may only name a file directly in the debug folder.
bool is_debug_file_name(const std::string& name)
{
    return filesystem::is_plain_file_name(name) && name.find('\0') == std::string::npos;
}

}

boost::filesystem::path find_debug_file(const boost::filesystem::path& debug_folder,
                                        const boost::filesystem::path& image_path, const std::string& name,
                                        const image_arrivals_t* arrivals)
{
    debug_identity_t identity;
    try {
        opened_image_t opened;
        open_image_file(opened, image_path);
        identity = opened.file.build_id();
    }
    catch (const exception_t& e) {
        CORVANE_LOG(debug) << "Failed to process " << image_path << " due to ELF/DWARF exception: " << e.what();
        return {};
    }
    const std::string& build_id = identity.build_id;
    std::vector<std::string> candidates;
    if (!build_id.empty()) {
        const std::string rest = build_id.size() > 2 ? build_id.substr(2) : std::string();
        candidates.push_back(build_id + ".debug");
        candidates.push_back(build_id + ".dbg");
        candidates.push_back(build_id.substr(0, 2) + "/" + rest + ".debug");
        candidates.push_back(rest + ".debug");
    }
    // The link name comes from the image: it may name a file here, never a path elsewhere.
    if (is_debug_file_name(identity.gnu_debuglink)) {
        for (const char* suffix : {"", ".debug", ".dbg"}) {
            candidates.push_back(identity.gnu_debuglink + suffix);
        }
    }
    if (is_debug_file_name(name)) {
        for (const char* suffix : {"", ".debug", ".dbg"}) {
            candidates.push_back(name + suffix);
        }
    }
    for (const std::string& candidate : candidates) {
        if (arrivals != nullptr) {
            // Another image's debug file may be this one's, by its link name.
            arrivals->wait_for_debug_file(candidate);
        }
        const boost::filesystem::path path = debug_folder / candidate;
        if (boost::filesystem::is_regular_file(boost::filesystem::status(path)) && boost::filesystem::file_size(path) != 0) {
            return path;
        }
    }
    return {};
}

}
