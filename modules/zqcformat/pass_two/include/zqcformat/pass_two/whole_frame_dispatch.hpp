#pragma once

#include "zqcformat/pass_two/vm_pass_two_state.hpp"

#include <cstddef>
#include <span>

namespace corvane::zqcformat::pass_two {

/// Decodes one whole frame, its kind byte first, into events. Kinds whose contents pass one took
/// in already are read again and checked; an unknown kind is codec error 12.
void replay_whole_frame(vm_pass_two_state_t& state, std::span<const std::byte> frame);

}
