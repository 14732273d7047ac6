/*
 * Builds both attributes from a default-constructed one: the sampling attribute adds IDENTIFIER to
 * the default sample type, while the side-band attribute replaces that type entirely.
 */
#include "written_attributes.hpp"

namespace corvane::tools {

test::pea_t sampling_attribute()
{
    test::pea_t attr;
    attr.sample_type |= test::perf_abi::sample_identifier;
    return attr;
}

test::pea_t side_band_attribute()
{
    namespace abi = test::perf_abi;
    test::pea_t attr;
    attr.config = 9;
    attr.sample_period = 1;
    attr.sample_type = abi::sample_identifier | abi::sample_tid | abi::sample_time | abi::sample_cpu;
    attr.flag_bits |= abi::flag_context_switch;
    return attr;
}

}
