#include "core/zip/zip_file.hpp"

#include "core/assertion_failure.hpp"
#include "core/source_location.hpp"
#include "core/zip/zip_exception.hpp"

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
    if (zip_error_system_type(&error) == ZIP_ET_SYS) {
        throw std::system_error(zip_error_code_system(&error), std::generic_category(), path);
    }
    throw zip_exception_t(zip_error_code_zip(&error), path);
}

}

void zip_file_t::discard_t::operator()(::zip* handle) const noexcept
{
    zip_discard(handle);
}

zip_file_t::zip_file_t(const std::string& path_) : path(path_), mapping(map_archive(path_))
{
    error_guard_t guard;
    // The source only refers to the mapped bytes (no copy, not freed by libzip); the mapping
    // lives as long as this object and so outlives the archive handle.
    zip_source_t* source = zip_source_buffer_create(mapping.data(), mapping.size(), 0, &guard.error);
    if (source == nullptr) {
        throw_open_failure(guard.error, path);
    }
    ::zip* handle = zip_open_from_source(source, ZIP_RDONLY, &guard.error);
    if (handle == nullptr) {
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
    result.size = (sb.valid & ZIP_STAT_SIZE) != 0 ? sb.size : 0;
    result.compressed = (sb.valid & ZIP_STAT_COMP_METHOD) != 0 && sb.comp_method != ZIP_CM_STORE;
    result.encrypted = (sb.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && sb.encryption_method != ZIP_EM_NONE;
    result.has_name = (sb.valid & ZIP_STAT_NAME) != 0 && (sb.valid & ZIP_STAT_INDEX) != 0 && sb.name != nullptr;
    if (result.has_name) {
        result.name = sb.name;
    }
    return result;
}

}
