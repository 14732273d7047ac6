/*
 * Casts a capture's GPU generation number straight to the family enumeration, failing outside 0 to
 * 6, so the enumerators must keep matching those numbers.
 */
#include "zqcformat/external/capture_gpu_family.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::zqcformat::external {

ds::perfetto::vosk_gpu_family_t capture_gpu_family(const capture::detail::capture_xml_properties_t& properties)
{
    constexpr std::int32_t newest_family = 6;
    if (properties.gpu_generation < 0 || properties.gpu_generation > newest_family) {
        CORVANE_FAIL("Invalid vosk_gpu_family_t");
    }
    return static_cast<ds::perfetto::vosk_gpu_family_t>(properties.gpu_generation);
}

}
