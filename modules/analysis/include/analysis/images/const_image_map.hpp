#pragma once

#include "analysis/images/function_record_map.hpp"
#include "analysis/images/image_instance_uid.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::images {

/// Where the kernel or one kernel module was loaded in one machine: runtime address = address
/// in the image + delta (wrapping).
struct kernel_module_mapping_t {
    image_instance_uid_t uid = image_instance_uid_t::unknown;
    std::uint64_t delta = 0;

    friend bool operator==(const kernel_module_mapping_t&, const kernel_module_mapping_t&) = default;
};

/// The lowest matched runtime address of each kernel image or module of one machine.
using kernel_module_address_map_t = std::map<std::uint64_t, kernel_module_mapping_t>;

/// The members of one archive stored in place, by their offset in the archive.
using stored_archive_members_t = std::map<std::uint64_t, const function_record_map_t*>;

/// The function record maps of every image of a capture, loaded once after the capture
/// database was generated and only read afterwards (by both report tasks at once). It owns the
/// maps; the pointers of the indexes stay valid for its life.
struct const_image_map_t {
    std::unordered_map<image_instance_uid_t, std::shared_ptr<const function_record_map_t>> function_record_maps;
    /// Per machine (vm_uid_t): where the kernel and its modules lie.
    std::unordered_map<std::uint64_t, kernel_module_address_map_t> kernel_module_mappings;
    /// Archive members extracted for analysis (archive offset 0), in load order.
    std::vector<const function_record_map_t*> extracted_archive_members;
    /// Archive members stored in place, by archive file name.
    std::map<std::string, stored_archive_members_t, std::less<>> stored_archive_members;
    /// Plain images by file name.
    std::map<std::string, const function_record_map_t*, std::less<>> images_by_name;
    /// Plain images named "<module>.ko", by module name.
    std::map<std::string, const function_record_map_t*, std::less<>> kernel_modules_by_name;
    const function_record_map_t* kernel_image_map = nullptr;
    /// The first uid not given to a folder.
    image_instance_uid_t next_free_uid = image_instance_uid_t::first_free_uid;
    /// Every archive member comes from one archive.
    bool single_archive = false;

    /// The map of uid, or null.
    const function_record_map_t* operator[](image_instance_uid_t uid) const noexcept
    {
        const auto it = function_record_maps.find(uid);
        return it == function_record_maps.end() ? nullptr : it->second.get();
    }
};

}
