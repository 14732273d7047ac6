#pragma once

#include "zqcformat/pass_two/vm_pass_two_state.hpp"

#include "core/codec/byte_cursor.hpp"

#include <cstdint>

namespace corvane::zqcformat::pass_two {

/// Decodes the perf ring-buffer records of one CPU's block into events, one record after the
/// other, until the cursor reaches the end of the block.
void dispatch_perf_records(vm_pass_two_state_t& state, corvane::codec::byte_cursor_t& records, std::int32_t device_no);

}
