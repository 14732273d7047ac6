#pragma once

#include "analysis/db/kernel_symbols_metadata.hpp"
#include "analysis/images/const_image_map.hpp"
#include "analysis/images/image_metadata_location.hpp"

#include "core/cancellation_predicate.hpp"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvane::analysis::images {

/// Appends every metadata folder (one holding functions.bin) at or below folder: the folder
/// itself when it holds one, else those below it, with the names of the folders on the way
/// below the image's folder joined by "/" as the entry name. Symbolic links are passed over;
/// listing errors propagate.
void find_image_metadata_dirs(std::vector<image_metadata_location_t>& locations,
                              const boost::filesystem::path& folder,
                              const std::string& image_name,
                              const std::string& entry_name);

/// Sorts stably by folder, compared path component by component as byte strings, then by image
/// name and entry name: a.so/x comes before a.so-1/x.
void sort_image_metadata_locations(std::vector<image_metadata_location_t>& locations);

/// Loads the folders, in the given order, into one const image map: "kernel" or "vmlinux" gets
/// uid 1, every other folder the next uid from 3. The kernel and kernel modules that the
/// index knows are placed in each machine by their kallsyms, and left out when they match in
/// none. Those are read whole; every other folder's header is read now and its records on first
/// use (its record errors then reach the first lookup). Null when cancelled; errors of mapping a
/// folder or reading its header propagate.
std::shared_ptr<const const_image_map_t> build_const_image_map(std::vector<image_metadata_location_t> locations,
                                                               const db::kernel_symbol_name_index_t& kernel_symbols,
                                                               const cancellation_predicate_t& cancelled);

/// Adds name to the set of image names.
std::pair<std::set<std::string>::iterator, bool> insert_image_name(std::set<std::string>& names, const std::string& name);

}
