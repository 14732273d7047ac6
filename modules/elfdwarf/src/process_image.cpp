#include "elfdwarf/process_image.hpp"

#include "elf_dwarf_metadata_extractor.hpp"

#include "elfdwarf/exception.hpp"
#include "elfdwarf/extract_image_metadata.hpp"
#include "elfdwarf/metadata_folder.hpp"

#include "image_metadata/image_bytes_hash.hpp"
#include "image_metadata/image_metadata_reader.hpp"

#include "core/assertion_failure.hpp"
#include "core/filesystem/real_folder.hpp"
#include "core/filesystem/remove_tree.hpp"
#include "core/mapped_file.hpp"
#include "core/source_location.hpp"

#include <boost/filesystem/operations.hpp>

#include <sstream>
#include <system_error>
#include <vector>

namespace corvane::elfdwarf {
namespace {

/// A file of the folder itself: a symbolic link is no metadata file, whatever it points to.
bool is_non_empty_file(const boost::filesystem::path& path)
{
    boost::system::error_code ec;
    return boost::filesystem::is_regular_file(boost::filesystem::symlink_status(path, ec))
           && boost::filesystem::file_size(path, ec) != 0 && !ec;
}

/// Whether the folder holds metadata made from exactly these bytes and settings. A header the
/// reader rejects is thrown: it no longer comes from an interrupted run, since functions.bin
/// gets its name last.
bool is_reusable(const boost::filesystem::path& folder, const image_t& image, const image_t* debug_image,
                 bool read_debug_info)
{
    const boost::filesystem::path functions = folder / detail::functions_file_name;
    if (!is_non_empty_file(functions)) {
        return false;
    }
    for (const char* list : {"sources.xml", "inlines.xml"}) {
        if (!is_non_empty_file(folder / list)) {
            return false;
        }
    }
    const source_location_t here = CORVANE_HERE;
    const mapped_file_t mapping(functions, here.file, here.line);
    if (mapping.size() == 0) {
        return false;
    }
    const analysis::images::image_metadata_reader_t reader(mapping.bytes());
    const analysis::images::image_metadata_header_t& header = reader.header();
    // A stored member found at another place in a rebuilt archive must not keep the old offset.
    if (header.read_debug_info != read_debug_info || header.member_offset != image.offset) {
        return false;
    }
    const std::uint64_t debug_hash =
        debug_image != nullptr ? analysis::images::image_bytes_hash(debug_image->data) : 0;
    return header.debug_hash == debug_hash && header.image_hash == analysis::images::image_bytes_hash(image.data);
}

/// Removes what an image wrote into its metadata folder, and the folder once it is empty. Folders
/// below it stay: the folder of an archive member a.so/b.so lies inside that of a member a.so, and
/// an image's own folder holds files only. A missing folder is no error.
std::error_code remove_metadata_files(const boost::filesystem::path& folder) noexcept
{
    // Links and FIFOs among the files are removed themselves, never what they point to.
    if (const std::error_code removal = filesystem::remove_files_in(folder)) {
        return removal;
    }
    boost::system::error_code ec;
    if (boost::filesystem::is_empty(folder, ec) && !ec) {
        boost::filesystem::remove(folder, ec);
    }
    return ec && ec != boost::system::errc::no_such_file_or_directory ? std::error_code(ec.value(), std::system_category())
                                                                       : std::error_code();
}

processed_image_t record_of(const std::string& name, const image_t& image, const image_t* debug_image, bool extracted)
{
    return processed_image_t {name, image.entry, image.path, debug_image != nullptr ? debug_image->path : std::string(),
                              extracted};
}

}

std::string quoted_path(const std::string& path)
{
    std::ostringstream text;
    text << boost::filesystem::path(path);
    return text.str();
}

bool process_image(image_processing_context_t& context,
                   const std::string& name,
                   const image_t& image,
                   const image_t* debug_image,
                   const std::function<bool()>& is_cancelled)
{
    context.progress.on_progress_text(name, image.entry);
    CORVANE_CHECK(boost::filesystem::is_directory(context.directory.root));
    CORVANE_CHECK(!image.path.empty());
    const boost::filesystem::path folder = metadata_folder(context.directory, name, image.entry);
    std::vector<boost::filesystem::path> replaced;
    try {
        replaced = make_metadata_folder(context.directory, folder);
    }
    catch (const boost::filesystem::filesystem_error& e) {
        // A path longer than the system takes, say: this image goes without metadata, the rest on.
        context.progress.on_warning("Failed to process " + quoted_path(image_name_for_log(image))
                                    + " as its metadata folder cannot be made: " + e.code().message());
        return true;
    }
    for (const boost::filesystem::path& path : replaced) {
        context.progress.on_warning(filesystem::replaced_folder_warning(path));
    }
    try {
        if (is_reusable(folder, image, debug_image, context.read_debug_info)) {
            context.results.push_back(record_of(name, image, debug_image, false));
            return true;
        }
        if (!extract_image_metadata(image, debug_image, folder, context.progress, is_cancelled,
                                    context.read_debug_info, function_sharing_t {context.spare_workers})) {
            return false;
        }
        context.results.push_back(record_of(name, image, debug_image, true));
        return true;
    }
    catch (const exception_t& e) {
        context.progress.on_warning("Failed to process "
                                    + quoted_path(boost::filesystem::path(e.context()).filename().string())
                                    + " due to ELF/DWARF exception: " + e.message());
        // The folder and those above it are real folders of the capture (made so above).
        const std::error_code removal = remove_metadata_files(folder);
        if (removal) {
            throw std::system_error(removal, "Failed to remove " + folder.string());
        }
        return true;
    }
}

}
