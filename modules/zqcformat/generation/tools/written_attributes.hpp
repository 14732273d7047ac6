#pragma once

#include "test_support/capture/pea.hpp"

namespace corvane::tools {

/// The sampling event of the written captures: a CPU clock with call chains and IDENTIFIER.
test::pea_t sampling_attribute();

/// A software dummy event that carries the side-band records, context switches among them.
test::pea_t side_band_attribute();

}
