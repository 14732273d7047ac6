#pragma once

#include "captures/capture_directory.hpp"

#include <cstdint>

namespace corvane::captures {

/// Whether a directory holds a capture that this system can decode.
enum class capture_formats_t : std::int32_t {
    invalid = 0,
    zqc = 1,
};

/// The capture-type check: zqc when root is a directory holding a regular captured.xml of the
/// perf protocol in a supported version, invalid otherwise. Throws codec_exception_t
/// (invalid captured.xml) when captured.xml does not load or is not a version 1 description,
/// and the counter parser's codec_exception_t for a malformed "counter" element.
capture_formats_t determine_capture_type(const analysis::capture_directory_t& directory);

}
