#pragma once

#include "elfdwarf/image.hpp"
#include "elfdwarf/progress_callback.hpp"
#include "elfdwarf/spare_workers.hpp"

#include <boost/filesystem/path.hpp>

#include <functional>

namespace corvane::elfdwarf {

/// Extracts one image (with its separate debug file, or null) into the metadata folder: opens
/// both as ELF objects, writes and finishes functions.bin, then inlines.xml (names with their
/// demangled forms) and sources.xml, and completes the image's progress. functions.bin gets its
/// name only after both lists are written, so a folder holding it is complete. Returns false
/// when is_cancelled turned true (the folder then stays partly written, without functions.bin).
/// Throws exception_t for every ELF/DWARF problem, whose context names the image; the caller
/// warns and removes the folder. Without read_debug_info no DWARF is read. With spare workers a
/// large image's functions are analysed on them too; the files are the same.
bool extract_image_metadata(const image_t& image,
                            const image_t* debug_image,
                            const boost::filesystem::path& metadata_dir,
                            progress_callback_t& progress,
                            const std::function<bool()>& is_cancelled,
                            bool read_debug_info = true,
                            const function_sharing_t& sharing = {});

}
