#pragma once

#include "zqcformat/capture/detail/capture_xml_properties.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::tools {

/// The counter descriptions of the capture whose description files are in `folder`, read as
/// generation reads them, for a benchmark that runs a channel handler without generation.
zqcformat::capture::detail::capture_xml_properties_t read_capture_properties(const boost::filesystem::path& folder);

}
