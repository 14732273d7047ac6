#pragma once

#include "core/mapped_file.hpp"
#include "core/zip/zip_entry_stat.hpp"
#include "core/zip/zip_member.hpp"
#include "core/zip/zip_stored_range.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct zip;

namespace corvane::zip {

/// A zip archive opened read-only over a mapping of its file; never written back.
class zip_file_t {
public:
    /// Throws zip_exception_t (code 11 when the file cannot be mapped, else libzip's code) or,
    /// for a system failure inside libzip, std::system_error with the generic category; the
    /// text always begins with the path.
    explicit zip_file_t(const std::string& path);

    zip_file_t(zip_file_t&&) noexcept = default;
    zip_file_t& operator=(zip_file_t&&) noexcept = default;
    ~zip_file_t();

    /// The entry at index (libzip's numbering); throws zip_exception_t, code 18 for an index past
    /// the last entry.
    zip_entry_stat_t stat(std::uint64_t index) const;

    /// The number of entries libzip lists (0 when it reports a negative count).
    std::uint64_t count() const noexcept;

    /// Opens the entry at index for reading its uncompressed bytes; throws like stat.
    zip_member_t open_member(std::uint64_t index) const;

    /// Where a stored entry's bytes lie in the mapped archive (see zip_stored_range_t), found by
    /// a bounds-checked reading of its central and local records. Throws zip_exception_t,
    /// inconsistent archive, when the records disagree or do not fit the archive.
    zip_stored_range_t stored_data(std::uint64_t index) const;

    const std::string& get_path() const noexcept { return path; }
    /// The libzip handle for reading entries; owned by this object.
    ::zip* get_archive() const noexcept { return archive.get(); }

private:
    struct discard_t {
        void operator()(::zip* archive) const noexcept;
    };

    std::string path;
    mapped_file_t mapping;
    std::unique_ptr<::zip, discard_t> archive;
    /// Where each central record begins, read on first use.
    mutable std::optional<std::vector<std::uint64_t>> central_entries;
};

}
