#pragma once

#include "core/mapped_file.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

namespace corvane::zqcformat::capture {

/// Random access to the capture's numbered data files ("0000000000", "0000000001", ...): each
/// file is mapped read-only the first time it is needed and stays mapped while the set lives.
/// Spans never reach past the end of a file. Not for concurrent use; spans may be read by any
/// thread while the set lives.
class data_mapping_set_t {
public:
    explicit data_mapping_set_t(boost::filesystem::path directory);

    /// The directory joined with the index as ten decimal digits.
    boost::filesystem::path file_path(std::uint32_t index) const;

    /// True when the file of the index is a regular, non-empty file (links followed).
    bool exists(std::uint32_t index) const;

    /// What keeps the file of the index from being read, as words that follow its path ("is
    /// missing", "is empty", "is not a regular file", "cannot be examined: ..."); empty when exists().
    std::string fault(std::uint32_t index) const;

    /// The whole file. Fails with an assertion when the file does not exist (test exists
    /// first) and with the mapping error when it cannot be mapped.
    std::span<const std::byte> get_mapping(std::uint32_t index);

    /// length bytes from offset bytes into the file; fails with an assertion when they do not
    /// lie within the file.
    std::span<const std::byte> get_span(std::uint32_t index, std::uint64_t offset, std::uint64_t length);

    const boost::filesystem::path& directory() const noexcept { return directory_; }
    const std::unordered_map<std::uint32_t, std::shared_ptr<const mapped_file_t>>& mappings() const noexcept
    {
        return mappings_;
    }

private:
    boost::filesystem::path directory_;
    std::unordered_map<std::uint32_t, std::shared_ptr<const mapped_file_t>> mappings_;
};

}
