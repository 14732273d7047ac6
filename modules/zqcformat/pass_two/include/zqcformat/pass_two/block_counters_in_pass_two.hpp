#pragma once

#include "zqcformat/pass_two/vm_pass_two_state.hpp"

#include "core/codec/byte_cursor.hpp"

#include <cstdint>

namespace corvane::zqcformat::pass_two {

/// The (key, value) pairs of a counter block, from the cursor to its end, of the given device.
void replay_block_counters(vm_pass_two_state_t& state, corvane::codec::byte_cursor_t& pairs, std::int32_t device_no);

}
