#pragma once

#include "captures/capture_directory.hpp"
#include "zqcformat/capture/analysis_result.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"

#include <optional>

namespace corvane::zqcformat::capture {

/// A capture's merged description, or the result that ends its generation before pass one.
struct checked_capture_t {
    /// success when the capture is a supported perf capture.
    analysis_result_t result = analysis_result_t::success;
    /// Present on success.
    std::optional<detail::capture_xml_properties_t> properties;
};

/// Checks that the root is a folder with a captured.xml of the perf protocol in a supported
/// version (invalid_capture_path, unsupported_protocol_type, unsupported_protocol_version
/// otherwise), then reads counters.xml and events.xml and merges the three. Load and parse
/// errors of the descriptions throw codec_exception_t.
checked_capture_t check_capture(const corvane::analysis::capture_directory_t& directory);

}
