#pragma once

#include "test_support/capture/swtrace_stream_writer.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::test {

/// The names of the 42 driver messages that the GPU channel understands, user-space driver
/// ("DWELK_TL_") and kernel driver ("KVORN_TL_") alike.
const std::vector<std::string_view>& gpu_message_names();

/// A driver's declaration of one of those messages: "@" for the timestamp and "t" for the thread
/// id where the message has them, "p" for object ids, "I" for small numbers and api names, "L" for
/// profiling times, "s" for texts. Throws `std::invalid_argument` for another name.
swtrace_entry_t gpu_message_entry(std::uint32_t id, std::string_view name);

/// The declarations of the names with ids 0, 1, ... in order.
std::vector<swtrace_entry_t> gpu_message_directory(const std::vector<std::string_view>& names);

}
