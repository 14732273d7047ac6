/*
 * Maps image files, parses image bytes as ELF through LLVM, and reads from the result what
 * identifies the matching debug file. Parsing is a separate step from construction: classify has
 * to succeed before build_id, which needs both the LLVM object and the byte order recorded with
 * it. Failures of the mapping and of LLVM's parse leave as exception_t carrying the path or image
 * name.
 */
#include "elfdwarf/file.hpp"

#include "elfdwarf/exception.hpp"

#include "core/assertion_failure.hpp"
#include "core/source_location.hpp"

#include <boost/filesystem/operations.hpp>
#include <llvm/Object/ELFObjectFile.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/Endian.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBufferRef.h>

#include <ios>

namespace corvane::elfdwarf {

file_mapping_t file_t::open(const boost::filesystem::path& path)
{
    boost::system::error_code ec;
    // The error_code overloads do not throw, so a missing path or a failed size query falls
    // through to the mapping, which then reports the problem.
    if (boost::filesystem::is_regular_file(path, ec) && boost::filesystem::file_size(path, ec) == 0 && !ec) {
        throw exception_t("Image path is not refers to an empty file", path.string());
    }
    try {
        const source_location_t here = CORVANE_HERE;
        return std::make_shared<const mapped_file_t>(path, here.file, here.line);
    }
    catch (const std::ios_base::failure& failure) {
        throw exception_t(failure.what(), path.string());
    }
}

file_t::file_t() = default;
// Takes over the image's four fields only; there is no parsed object until classify runs.
file_t::file_t(const image_t& image) : data(image.data), path(image.path), entry(image.entry), offset(image.offset) {}
file_t::file_t(file_t&&) noexcept = default;
file_t& file_t::operator=(file_t&&) noexcept = default;
file_t::~file_t() = default;

image_t file_t::image() const
{
    return image_t {data, path, entry, offset};
}

// The LLVM object refers to these bytes without copying them, so they must outlive it. The members
// are assigned last, so a parse failure leaves object and format as they were.
void file_t::classify(const std::byte* bytes, std::size_t size)
{
    const std::string name = image_name_for_log(image());
    const llvm::MemoryBufferRef buffer(llvm::StringRef(reinterpret_cast<const char*>(bytes), size), name);
    auto created = llvm::object::ObjectFile::createELFObjectFile(buffer, true);
    if (!created) {
        throw exception_t(llvm::toString(created.takeError()), name);
    }
    std::unique_ptr<llvm::object::ObjectFile> created_object = std::move(*created);
    elf_format_t created_format = elf_format_t::elf64_le;
    if (llvm::isa<llvm::object::ELF64LEObjectFile>(created_object.get())) {
        created_format = elf_format_t::elf64_le;
    }
    else if (llvm::isa<llvm::object::ELF64BEObjectFile>(created_object.get())) {
        created_format = elf_format_t::elf64_be;
    }
    else if (llvm::isa<llvm::object::ELF32LEObjectFile>(created_object.get())) {
        created_format = elf_format_t::elf32_le;
    }
    else if (llvm::isa<llvm::object::ELF32BEObjectFile>(created_object.get())) {
        created_format = elf_format_t::elf32_be;
    }
    else {
        CORVANE_FAIL("Unhandled ELF file format");
    }
    object = std::move(created_object);
    format = created_format;
}

namespace {

std::string to_lower_hex(llvm::StringRef bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Without the cast a byte of 0x80 or more could be a negative char and index outside
        // digits; 0xab becomes "ab".
        const auto b = static_cast<unsigned char>(c);
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

}

// A section that is absent or unreadable leaves its field empty, while a malformed build ID
// throws. If a section name occurs twice, the later one wins.
debug_identity_t file_t::build_id() const
{
    CORVANE_CHECK(object != nullptr);
    // The note's size field is stored in the byte order of the image, not of the host.
    bool little_endian = true;
    switch (format) {
    case elf_format_t::elf64_le:
    case elf_format_t::elf32_le:
        little_endian = true;
        break;
    case elf_format_t::elf64_be:
    case elf_format_t::elf32_be:
        little_endian = false;
        break;
    default:
        CORVANE_FAIL("Unhandled ELF file format");
    }
    const std::string name = image_name_for_log(image());
    debug_identity_t identity;
    for (const llvm::object::SectionRef& section : object->sections()) {
        auto section_name = section.getName();
        if (!section_name) {
            llvm::consumeError(section_name.takeError());
            continue;
        }
        if (*section_name != ".gnu_debuglink" && *section_name != ".note.gnu.build-id") {
            continue;
        }
        auto contents = section.getContents();
        if (!contents) {
            llvm::consumeError(contents.takeError());
            continue;
        }
        const llvm::StringRef bytes = *contents;
        if (*section_name == ".gnu_debuglink") {
            // The file name ends at the first NUL; the padding and checksum after it are dropped.
            identity.gnu_debuglink = bytes.take_until([](char c) { return c == '\0'; }).str();
            continue;
        }
        // The descriptor size occupies bytes 4 to 7, so eight bytes are needed before it can be
        // read.
        if (bytes.size() < 8) {
            throw exception_t("GNU build ID section data too short", name);
        }
        const std::uint32_t descriptor_size = little_endian
            ? llvm::support::endian::read32le(bytes.data() + 4)
            : llvm::support::endian::read32be(bytes.data() + 4);
        // Two bytes give four hex digits, so find_debug_file, which splits the text after two
        // digits, has a non-empty remainder.
        if (descriptor_size < 2) {
            throw exception_t("GNU build ID data too short", name);
        }
        // The descriptor is taken from byte 16, after the 12-byte note header and a four-byte
        // owner name. The first test keeps the subtraction from wrapping. A 36-byte section can
        // hold a 20-byte ID, giving 40 digits.
        if (bytes.size() < 16 || descriptor_size > bytes.size() - 16) {
            throw exception_t("GNU build ID section data too short", name);
        }
        identity.build_id = to_lower_hex(bytes.substr(16, descriptor_size));
    }
    return identity;
}

}
