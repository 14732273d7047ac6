#pragma once

#include "core/source_location.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <memory>
#include <span>

namespace corvane::db::read {

/// A whole file mapped read-only, advised for read-ahead; the bytes stay valid while `owner` lives.
struct read_only_mapping_t {
    std::shared_ptr<const void> owner;
    std::span<const std::byte> bytes;
};

/// Fails with std::ios_base::failure "Failed to mmap file <path> due to <reason> @ <file>:<line>",
/// naming the requester. An empty file cannot be mapped: callers test the size first.
read_only_mapping_t map_read_only(const boost::filesystem::path& path, source_location_t requester);

}
