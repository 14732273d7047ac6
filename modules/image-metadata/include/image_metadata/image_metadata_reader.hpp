#pragma once

#include "image_metadata/frame_location.hpp"
#include "image_metadata/image_metadata_contents.hpp"
#include "image_metadata/image_metadata_header.hpp"

#include <cstddef>
#include <span>

namespace corvane::analysis::images {

/// Reads functions.bin in place from its mapped bytes, which must outlive the reader. Malformed
/// content throws assertion_failure_t ("failed to unpack value; chunk too short" and the other
/// checks of the format) and never reads outside the bytes; a format version other than 2 throws
/// codec_exception_t (invalid version number).
class image_metadata_reader_t {
public:
    /// Checks the version and reads the header; the cursor then stands at the first symbol.
    explicit image_metadata_reader_t(std::span<const std::byte> bytes);
    /// Reads on from the start of a symbol group, for a file whose header was read before; groups
    /// is the rest of the file from there.
    image_metadata_reader_t(std::span<const std::byte> groups, const image_metadata_header_t& header);

    const image_metadata_header_t& header() const noexcept { return header_; }
    /// The bytes not read yet; the next symbol group begins there.
    std::span<const std::byte> rest() const noexcept { return rest_; }

    /// Decodes the next symbol group into contents; false when no bytes remain.
    bool read_image_metadata(image_metadata_contents_t& contents);

    /// Whether a symbol group may begin at the front of bytes: its leading fields decode and have
    /// the sizes of a real function record (code that is not empty and fits in bytes, names
    /// under 64 KiB, up to 256 aliases). A hint for finding groups in a file without an index, never a check:
    /// never throws, and rejects some groups that read_image_metadata decodes.
    static bool may_start_group(std::span<const std::byte> bytes) noexcept;

    /// The size of the symbol group at the front of bytes when it decodes whole, as read_image_metadata
    /// and a function record map's contents read it (known instruction families, A32 and A64
    /// details of whole instructions); 0 when a field would fail or lies within the last ten
    /// bytes. A hint as may_start_group is, that never throws: looking for a group start by
    /// decoding and catching what it throws costs far more at the many offsets that are none.
    static std::size_t decodable_group_size(std::span<const std::byte> bytes) noexcept;

    /// Reads one frame location at the cursor.
    frame_location_t decode_frame_location();

private:
    std::span<const std::byte> rest_;
    image_metadata_header_t header_;
};

}
