#pragma once

#include "elfdwarf/image.hpp"

#include "core/mapped_file.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace llvm::object {
class ObjectFile;
}

namespace corvane::elfdwarf {

/// A shared read-only mapping of one whole file; the bytes live as long as any holder.
using file_mapping_t = std::shared_ptr<const mapped_file_t>;

/// Class and byte order of a classified image.
enum class elf_format_t : std::uint8_t {
    elf64_le = 0,
    elf64_be = 1,
    elf32_le = 2,
    elf32_be = 3,
};

/// What an image says about its separate debug file.
struct debug_identity_t {
    /// The name recorded in .gnu_debuglink; empty when there is none.
    std::string gnu_debuglink;
    /// The GNU build ID as lowercase hexadecimal; empty when there is none.
    std::string build_id;
};

/// An image opened as an ELF object. It does not own the bytes: whoever holds the mapping must
/// outlive it.
class file_t {
public:
    /// Maps the whole file read-only. Throws exception_t "Image path is not refers to an empty
    /// file" for an empty regular file, and exception_t with the mapping failure's text for a
    /// file that cannot be mapped (missing, not a regular file, unreadable); the path is the
    /// context of both.
    static file_mapping_t open(const boost::filesystem::path& path);

    file_t();
    explicit file_t(const image_t& image);
    file_t(file_t&&) noexcept;
    file_t& operator=(file_t&&) noexcept;
    ~file_t();

    /// Creates the LLVM ELF object over the bytes (the caller passes data) and sets format.
    /// Throws exception_t with LLVM's text and the image's name; the earlier object then stays.
    void classify(const std::byte* bytes, std::size_t size);

    /// The .gnu_debuglink name and the GNU build ID. Throws exception_t for a build ID note too
    /// short for its descriptor.
    debug_identity_t build_id() const;

    /// The image_t members as one record.
    image_t image() const;

    std::span<const std::byte> data;
    std::string path;
    std::string entry;
    std::uint64_t offset = 0;
    /// The ELF object over data; empty until classified.
    std::unique_ptr<llvm::object::ObjectFile> object;
    elf_format_t format = elf_format_t::elf64_le;
};

}
