#pragma once

#include "analysis/images/image_instance_uid.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace corvane::analysis::images {

/// An image as a stored report names it: which image and entry, and the hash of its metadata
/// when the report was written (0 for an image without metadata).
struct report_image_entry_t {
    std::string image_name;
    std::string entry_name;
    std::uint64_t metadata_hash = 0;

    friend bool operator==(const report_image_entry_t&, const report_image_entry_t&) = default;
};

/// The images of a stored report by the uids its records use.
using report_image_entries_t = std::unordered_map<image_instance_uid_t, report_image_entry_t>;

}
