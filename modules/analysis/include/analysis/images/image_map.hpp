#pragma once

#include "analysis/db/executable_path_id.hpp"
#include "analysis/images/android_package_pattern.hpp"
#include "analysis/images/const_image_map.hpp"
#include "analysis/images/function_record_map.hpp"
#include "analysis/images/image_instance_uid.hpp"
#include "analysis/images/image_metadata_location.hpp"
#include "analysis/images/report_image_entry.hpp"

#include "core/cancellation_predicate.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::analysis::images {

/// One report's view of the capture's images: the shared const image map plus the maps only
/// this report needs (a kernel map when the capture has none, the report's jitted code, empty
/// stand-ins for images without metadata) and the caches address resolution fills. Used by
/// one thread.
class image_map_t {
public:
    /// The const map must not be null.
    explicit image_map_t(std::shared_ptr<const const_image_map_t> const_image_map);
    image_map_t(const image_map_t&) = delete;
    image_map_t& operator=(const image_map_t&) = delete;

    const const_image_map_t& const_image_map() const noexcept { return *const_image_map_; }
    const android_package_pattern_t& android_package_pattern() const noexcept { return android_package_pattern_; }

    /// The map of uid: null for unknown; a broken invariant for a uid no map has.
    const function_record_map_t* get_function_record_map(image_instance_uid_t uid) const;

    /// Makes the empty "kernel" map of uid 1 for a capture without kernel metadata; the caller
    /// keeps it as kernel_image_map.
    const function_record_map_t* add_kernel_image_map();

    /// The empty stand-in map of an image without metadata, one per name; uid unknown takes the
    /// next free uid. Null for an empty name.
    const function_record_map_t* add_fake_function_record_map(std::string_view image_name, image_instance_uid_t uid);

    /// The kernel map this image map added (or took over from the const map), or null.
    const function_record_map_t* kernel_image_map = nullptr;
    /// The jitted-code map of a loaded report, or null.
    const function_record_map_t* jitdump_image_map = nullptr;

    /// The map each executable path resolved to; null for an archive (see
    /// archive_members_by_path) or a path without any map.
    std::unordered_map<executable_path_id_t, const function_record_map_t*> image_map_by_path;
    /// The path last found in image_map_by_path with a map, and that map: consecutive samples
    /// mostly fall in one image, and then skip the hash table.
    executable_path_id_t last_path_id = executable_path_id_t::invalid;
    const function_record_map_t* last_path_map = nullptr;
    /// The stored members of the archive each archive path resolved to.
    std::unordered_map<executable_path_id_t, const stored_archive_members_t*> archive_members_by_path;

    /// Adds a loaded map (the jitted code) under its uid; a uid already present is a broken
    /// invariant.
    const function_record_map_t* add_owned_map(std::unique_ptr<function_record_map_t> map);

    /// Every map this image map added: kernel, jitted code and stand-ins.
    const std::unordered_map<image_instance_uid_t, std::unique_ptr<function_record_map_t>>& owned_maps() const noexcept
    {
        return fake_function_record_maps;
    }

private:
    std::shared_ptr<const const_image_map_t> const_image_map_;
    android_package_pattern_t android_package_pattern_;
    std::map<std::string, const function_record_map_t*, std::less<>> fake_image_maps_by_name_;
    std::unordered_map<image_instance_uid_t, std::unique_ptr<function_record_map_t>> fake_function_record_maps;
};

/// The image map of a stored report: the uids its image entries name, with the jitted code
/// loaded from jitted_code_location. Null when the images changed since the report was
/// written (a hash, image name or entry name differs, or metadata appeared or vanished).
std::unique_ptr<image_map_t> build_image_map(std::shared_ptr<const const_image_map_t> const_image_map,
                                             const report_image_entries_t& entries,
                                             image_metadata_location_t jitted_code_location,
                                             const cancellation_predicate_t& cancelled);

}
