/*
 * Opens a zip archive read-only over a memory mapping of its file and looks up entries by index.
 * The constructor maps the file first and then builds the libzip handle on the mapped bytes. Most
 * queries go through that handle, while stored_data also reads the mapping itself and keeps the
 * directory offsets it found for later calls. Failed opens and lookups become exceptions that
 * carry the archive's path.
 */
#include "core/zip/zip_file.hpp"

#include "core/assertion_failure.hpp"
#include "core/source_location.hpp"
#include "core/zip/zip_exception.hpp"

#include "zip_central_directory.hpp"
#include "zip_error.hpp"

#include <zip.h>

#include <ios>

namespace corvane::zip {

namespace {

mapped_file_t map_archive(const std::string& path)
{
    try {
        const auto here = CORVANE_HERE;
        return mapped_file_t(path, here.file, here.line);
    }
    catch (const std::ios_base::failure&) {
        throw zip_exception_t(ZIP_ER_OPEN, path);
    }
}

/// Frees a libzip error record whatever way the scope is left.
struct error_guard_t {
    zip_error_t error;
    error_guard_t() { zip_error_init(&error); }
    ~error_guard_t() { zip_error_fini(&error); }
    error_guard_t(const error_guard_t&) = delete;
    error_guard_t& operator=(const error_guard_t&) = delete;
};

[[noreturn]] void throw_open_failure(zip_error_t& error, const std::string& path)
{
    detail::throw_zip_error(error, path);
}

}

void zip_file_t::discard_t::operator()(::zip* handle) const noexcept
{
    zip_discard(handle);
}

zip_file_t::zip_file_t(const std::string& path_) : path(path_), mapping(map_archive(path_))
{
    // The guard outlives the throw expressions below, so the record is still readable while the
    // exception is built and is freed during unwinding.
    error_guard_t guard;
    // The source only refers to the mapped bytes (no copy, not freed by libzip); the mapping
    // lives as long as this object and so outlives the archive handle.
    zip_source_t* source = zip_source_buffer_create(mapping.data(), mapping.size(), 0, &guard.error);
    if (source == nullptr) {
        throw_open_failure(guard.error, path);
    }
    ::zip* handle = zip_open_from_source(source, ZIP_RDONLY, &guard.error);
    if (handle == nullptr) {
        // libzip takes over the source only when the open succeeds, so on this path it still has
        // to be freed here.
        zip_source_free(source);
        throw_open_failure(guard.error, path);
    }
    archive.reset(handle);
}

zip_file_t::~zip_file_t() = default;

zip_entry_stat_t zip_file_t::stat(std::uint64_t index) const
{
    CORVANE_CHECK(archive != nullptr);
    zip_stat_t sb;
    zip_stat_init(&sb);
    if (zip_stat_index(archive.get(), index, 0, &sb) != 0) {
        throw zip_exception_t(zip_error_code_zip(zip_get_error(archive.get())), path);
    }
    zip_entry_stat_t result;
    result.index = sb.index;
    // sb.valid tells which fields libzip filled in. A size without its bit is reported as 0, and
    // an unknown method as not compressed or not encrypted.
    result.size = (sb.valid & ZIP_STAT_SIZE) != 0 ? sb.size : 0;
    result.compressed = (sb.valid & ZIP_STAT_COMP_METHOD) != 0 && sb.comp_method != ZIP_CM_STORE;
    result.encrypted = (sb.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && sb.encryption_method != ZIP_EM_NONE;
    result.has_name = (sb.valid & ZIP_STAT_NAME) != 0 && (sb.valid & ZIP_STAT_INDEX) != 0 && sb.name != nullptr;
    if (result.has_name) {
        result.name = sb.name;
    }
    return result;
}

std::uint64_t zip_file_t::count() const noexcept
{
    const zip_int64_t entries = archive ? zip_get_num_entries(archive.get(), 0) : 0;
    // A negative count would become a huge number in the cast, so it is reported as 0, like a
    // missing handle.
    return entries < 0 ? 0 : static_cast<std::uint64_t>(entries);
}

zip_member_t zip_file_t::open_member(std::uint64_t index) const
{
    CORVANE_CHECK(archive != nullptr);
    ::zip_file_t* file = zip_fopen_index(archive.get(), index, 0);
    if (file == nullptr) {
        detail::throw_zip_error(*zip_get_error(archive.get()), path);
    }
    return zip_member_t(file, path);
}

zip_stored_range_t zip_file_t::stored_data(std::uint64_t index) const
{
    CORVANE_CHECK(archive != nullptr);
    const char* raw_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (raw_name == nullptr) {
        detail::throw_zip_error(*zip_get_error(archive.get()), path);
    }
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(mapping.data()), mapping.size());
    // If the parse throws, nothing is stored and the next call tries again.
    if (!central_entries) {
        central_entries = detail::central_directory_entries(bytes, path);
    }
    // Both numberings start at 0 in directory order: with three offsets found, index 3 is refused
    // here even if libzip gave a name for it.
    if (index >= central_entries->size()) {
        throw zip_exception_t(ZIP_ER_INCONS, path + " (entry beyond the central directory)");
    }
    return detail::stored_range(bytes, (*central_entries)[static_cast<std::size_t>(index)], raw_name, path);
}

}
