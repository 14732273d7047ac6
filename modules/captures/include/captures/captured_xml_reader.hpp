#pragma once

#include "captures/capture_directory.hpp"
#include "captures/captured_xml.hpp"

namespace tinyxml2 {
class XMLDocument;
}

namespace corvane::xml {

/// Reads a loaded captured.xml document. Throws codec_exception_t (invalid captured.xml) when
/// the root element is not "captured" or its version is not 1, and passes on the counter
/// parser's codec_exception_t for a malformed "counter" element.
captured_xml_t read_captured_xml(const tinyxml2::XMLDocument& document);

/// Loads root/captured.xml and reads it. The caller makes sure it is a regular file first.
/// Throws codec_exception_t (invalid captured.xml, "captured.xml could not be parsed.
/// XMLError=<n>") when the file does not load, then as read_captured_xml.
captured_xml_t load_captured_xml(const analysis::capture_directory_t& directory);

}
