/*
 * Turns folders of image metadata into one lookup structure with an id per image.
 * find_image_metadata_dirs gathers the locations, sort_image_metadata_locations orders them and
 * build_const_image_map consumes them. The order matters, as ids are handed out along the list and
 * the first image to claim the kernel role or a start address keeps it. Images known to the kernel
 * symbol index are read and placed at once, the others just opened. A null result means the build
 * was cancelled or an image gave no map.
 */
#include "analysis/images/build_const_image_map.hpp"

#include "kallsyms_matching.hpp"

#include "core/assertion_failure.hpp"
#include "core/log_record.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string_view>

namespace corvane::analysis::images {

namespace fs = boost::filesystem;

// A folder holding functions.bin is one image and is not searched further. Below it the entry name
// grows by folder: started with an empty one, a find in a/b is recorded as "a/b", while a find in
// the starting folder keeps it empty, which build_const_image_map takes as a plain image.
void find_image_metadata_dirs(std::vector<image_metadata_location_t>& locations,
                              const fs::path& folder,
                              const std::string& image_name,
                              const std::string& entry_name)
{
    // The folders are this program's own output: a link in them is not followed.
    if (!fs::is_directory(fs::symlink_status(folder))) {
        return;
    }
    if (fs::exists(fs::symlink_status(folder / "functions.bin"))) {
        locations.push_back({folder, image_name, entry_name});
        return;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        find_image_metadata_dirs(locations, entry.path(), image_name, entry_name.empty() ? name : entry_name + "/" + name);
    }
}

namespace {

// Compares folder by folder, not as one string: a/b comes before a-b because "a" is shorter than
// "a-b", though '-' sorts before '/' as a character. A path that is the beginning of another comes
// first.
int compare_folders(const fs::path& a, const fs::path& b)
{
    auto i = a.begin();
    auto j = b.begin();
    for (; i != a.end() && j != b.end(); ++i, ++j) {
        const int c = std::string_view(i->native()).compare(j->native());
        if (c != 0) {
            return c;
        }
    }
    return i == a.end() ? (j == b.end() ? 0 : -1) : 1;
}

bool location_less(const image_metadata_location_t& a, const image_metadata_location_t& b)
{
    const int c = compare_folders(a.metadata_dir, b.metadata_dir);
    if (c != 0) {
        return c < 0;
    }
    const int n = std::string_view(a.image_name).compare(b.image_name);
    if (n != 0) {
        return n < 0;
    }
    return std::string_view(a.entry_name) < std::string_view(b.entry_name);
}

bool ends_with_ko(std::string_view name)
{
    return name.size() >= 3 && name.ends_with(".ko");
}

std::string format_start(std::uint64_t start)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, start);
    return text;
}

/// Places a kernel image or module in every machine its kallsyms agree on. False when it
/// matches in none: the folder is then left out.
/// The kernel symbol name index's key of a plain image: the empty module name for the kernel,
/// else the name without ".ko".
std::string_view module_key(bool kernel, const std::string& image_name)
{
    // The key for wifi.ko is wifi, and libc.so stays whole. The view points into image_name, which
    // has to outlive it.
    return kernel ? std::string_view() : std::string_view(image_name).substr(0, image_name.size() - (ends_with_ko(image_name) ? 3 : 0));
}

bool add_kernel_module_mappings(const_image_map_t& const_map,
                                const function_record_map_t& map,
                                const db::kernel_symbol_name_index_t& kernel_symbols)
{
    const std::string_view module = module_key(map.uid() == image_instance_uid_t::kernel, map.image_name());
    const auto indexed = kernel_symbols.find(module);
    // An image the index does not know is no failure: it stays in the map without a kernel
    // address.
    if (indexed == kernel_symbols.end()) {
        return true;
    }
    const auto placements = match_kallsyms(map, module, indexed->second);
    if (placements.empty()) {
        CORVANE_LOG(debug) << "Could not create kernel module mapping for " << map.image_name();
        return false;
    }
    // Each machine has its own start and delta for the image. A clash in one machine leaves the
    // placements in the others standing, and the image is still kept.
    for (const auto& [vm, placement] : placements) {
        kernel_module_address_map_t& machine = const_map.kernel_module_mappings[vm];
        const auto [it, inserted] = machine.try_emplace(placement.start, kernel_module_mapping_t{map.uid(), placement.delta});
        if (!inserted) {
            // Two images claiming one start is a fault of the capture, not of the analysis: the
            // image that came first in the sorted order keeps the place.
            std::ostringstream text;
            text << "Failed to add kernel module mapping entry for " << map.image_name() << " in " << vm << " @ "
                 << format_start(placement.start) << " as already mapped to ";
            print_image_instance_uid(text, it->second.uid) << ", not ";
            print_image_instance_uid(text, map.uid()) << "; the image is not placed in that machine";
            CORVANE_LOG(warning) << text.str();
        }
    }
    return true;
}

}

void sort_image_metadata_locations(std::vector<image_metadata_location_t>& locations)
{
    std::stable_sort(locations.begin(), locations.end(), location_less);
}

std::shared_ptr<const const_image_map_t> build_const_image_map(std::vector<image_metadata_location_t> locations,
                                                               const db::kernel_symbol_name_index_t& kernel_symbols,
                                                               const cancellation_predicate_t& cancelled)
{
    auto const_map = std::make_shared<const_image_map_t>();
    // Set before reserve, which sizes the table by the load factor in force; room for every
    // location then spares rehashing during the loop.
    const_map->function_record_maps.max_load_factor(1.0f);
    const_map->function_record_maps.reserve(locations.size());
    std::set<std::string> archive_names;
    std::uint64_t next_free_uid = static_cast<std::uint64_t>(image_instance_uid_t::first_free_uid);

    for (image_metadata_location_t& location : locations) {
        const bool archive_member = !location.entry_name.empty();
        const bool kernel = !archive_member && (location.image_name == "kernel" || location.image_name == "vmlinux");
        // kernel_image_map is set further down, after placement, so a kernel dropped for matching
        // no machine lets the next candidate take the role.
        if (kernel && const_map->kernel_image_map != nullptr) {
            // Both "kernel" and "vmlinux": the first in the sorted order is the kernel.
            CORVANE_LOG(warning) << "Image metadata of " << location.image_name
                                 << " is left out: a kernel image was loaded already (inserted)";
            continue;
        }
        // The kernel has a fixed id and does not advance the counter. An image left out later has
        // still used its id: if the first of two modules is dropped, the second keeps
        // first_free_uid + 1.
        const image_instance_uid_t uid = kernel ? image_instance_uid_t::kernel : image_instance_uid_t(next_free_uid++);
        if (cancelled()) {
            return nullptr;
        }
        // Kallsyms matching reads every symbol of the kernel and of the modules it knows, so
        // those are read now; any other image only when a lookup first needs it.
        const bool placed_by_kallsyms =
            !archive_member && kernel_symbols.find(module_key(kernel, location.image_name)) != kernel_symbols.end();
        // The location is moved from here, so whatever depends on its names is worked out above,
        // and later steps read the name from the loaded map.
        std::unique_ptr<function_record_map_t> loaded = placed_by_kallsyms
                                                            ? load_function_record_map(uid, std::move(location), cancelled)
                                                            : open_function_record_map(uid, std::move(location));
        if (loaded == nullptr) {
            return nullptr;
        }
        if (archive_member) {
            insert_image_name(archive_names, loaded->image_name());
        } else if (!add_kernel_module_mappings(*const_map, *loaded, kernel_symbols)) {
            continue;
        }

        CORVANE_CHECK(loaded->uid() != image_instance_uid_t::jitdump);
        // Taken before ownership moves into function_record_maps. The other tables hold this bare
        // pointer, which stays valid as long as that map keeps the entry.
        const function_record_map_t* const map = loaded.get();
        const bool inserted = const_map->function_record_maps.emplace(uid, std::move(loaded)).second;
        CORVANE_CHECK(inserted);
        if (kernel) {
            const_map->kernel_image_map = map;
        }
        if (archive_member) {
            // A member with an offset is found by archive name and offset, and a later one at the
            // same offset replaces the earlier. Offset 0 means there is no such position, so the
            // member goes into a plain list.
            if (map->member_offset() != 0) {
                const_map->stored_archive_members[map->image_name()].insert_or_assign(map->member_offset(), map);
            } else {
                const_map->extracted_archive_members.push_back(map);
            }
            continue;
        }
        // Plain images must have distinct names. Archive members, which may share one, have
        // already left this pass of the loop.
        const bool named = const_map->images_by_name.emplace(map->image_name(), map).second;
        CORVANE_CHECK(named);
        const std::string& name = map->image_name();
        if (name.size() > 2 && ends_with_ko(name)) {
            // Modules get a second entry without the suffix, so wifi.ko is found as wifi too.
            const bool module_named = const_map->kernel_modules_by_name.emplace(name.substr(0, name.size() - 3), map).second;
            CORVANE_CHECK(module_named);
        }
    }
    // The first id not handed out, counting those used by images that were left out.
    const_map->next_free_uid = image_instance_uid_t(next_free_uid);
    // Several members of one archive count once; no archive at all gives false, as do two.
    const_map->single_archive = archive_names.size() == 1;
    return const_map;
}

std::pair<std::set<std::string>::iterator, bool> insert_image_name(std::set<std::string>& names, const std::string& name)
{
    return names.insert(name);
}

}
