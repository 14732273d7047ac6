#pragma once

#include "zqcformat/pass_two/vm_pass_two_state.hpp"

#include "core/codec/byte_cursor.hpp"

namespace corvane::zqcformat::pass_two {

/// The records of a proc frame, the cursor standing after the type byte. Process names and maps
/// are queued before the capture start, CPU online and offline changes and counter values at
/// their capture times; what pass one took in already is read and checked again only.
void replay_proc_frame(vm_pass_two_state_t& state, corvane::codec::byte_cursor_t& frame);

}
