/*
 * Classifies a capture directory by cheap file system checks first and by the contents of
 * captured.xml second. A missing or unsuitable file gives invalid, while an exception from loading
 * the XML is not caught here and reaches the caller.
 */
#include "captures/determine_capture_type.hpp"

#include "captures/captured_xml_reader.hpp"
#include "captures/perf_protocol_version.hpp"
#include "core/assertion_failure.hpp"

#include <boost/filesystem/operations.hpp>

namespace corvane::captures {
namespace {

bool names_directory(const boost::filesystem::path& path)
{
    // With an error_code, a failed status query gives false instead of throwing, so an unreadable
    // path ends as invalid.
    boost::system::error_code ec;
    return boost::filesystem::is_directory(path, ec);
}

bool names_regular_file(const boost::filesystem::path& path)
{
    boost::system::error_code ec;
    return boost::filesystem::is_regular_file(path, ec);
}

}

capture_formats_t determine_capture_type(const analysis::capture_directory_t& directory)
{
    if (!names_directory(directory.root) || !names_regular_file(directory.root / "captured.xml")) {
        return capture_formats_t::invalid;
    }
    const auto captured = xml::load_captured_xml(directory);
    switch (captured.protocol_type) {
        case capture_protocol_type_t::none:
            return capture_formats_t::invalid;
        case capture_protocol_type_t::perf:
            // The version counts only once the type is perf.
            return is_supported_perf_protocol_version(captured.protocol_version) ? capture_formats_t::zqc
                                                                                 : capture_formats_t::invalid;
    }
    // Reached when the type matches no case above.
    CORVANE_FAIL("Unexpected capture_protocol_type_t");
}

}
