#pragma once

#include "zqcformat/pass_two/vm_pass_two_state.hpp"

#include <cstdint>

namespace corvane::zqcformat::pass_two {

/// Hands every CPU's SPE AUX data up to the given time to the SPE decoder; the largest time
/// ends the data.
void process_spe_data_until(vm_pass_two_state_t& state, std::int64_t limit);

}
