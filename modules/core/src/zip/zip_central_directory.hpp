#pragma once

#include "core/zip/zip_stored_range.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::zip::detail {

/// Finds the central directory of the archive bytes (through the zip64 end record when the
/// classic one is saturated) and returns where each of its entries begins, in directory order.
/// Throws zip_exception_t (inconsistent archive) for records that do not fit the bytes.
std::vector<std::uint64_t> central_directory_entries(std::span<const std::byte> archive, const std::string& path);

/// The stored data of the entry whose central record begins at entry_offset: the local header
/// is found and compared with the central record (name, method, sizes), every position is
/// checked against the bytes before it is read, and a data descriptor after the data belongs to
/// the range. raw_name is the entry's name as libzip read it, unconverted, so that the record is
/// known to be libzip's entry. Throws zip_exception_t (inconsistent archive) otherwise.
zip_stored_range_t stored_range(std::span<const std::byte> archive, std::uint64_t entry_offset,
                                std::string_view raw_name, const std::string& path);

}
