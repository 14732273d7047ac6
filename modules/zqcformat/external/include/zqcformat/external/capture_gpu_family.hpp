#pragma once

#include "data-source/perfetto/vosk_gpu_family.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"

namespace corvane::zqcformat::external {

/// The GPU family of a capture: the newest GPU generation the capture shows, 0 when it shows no
/// known GPU. The device tables hold generations 1 to 6 only; any other value is the assertion
/// failure "Invalid vosk_gpu_family_t".
ds::perfetto::vosk_gpu_family_t capture_gpu_family(const capture::detail::capture_xml_properties_t& properties);

}
