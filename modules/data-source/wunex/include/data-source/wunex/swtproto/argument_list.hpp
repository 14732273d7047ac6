#pragma once

#include "data-source/wunex/swtproto/directory_entry.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::ds::wunex::swtproto {

/// The arguments of a directory entry from its type letters and its comma-separated names. "@" is
/// a 64-bit "timestamp" and "t" the "thread_id" of thread_id_size bytes, both without a name of
/// the list; "p" is a pointer of pointer_size bytes, and "I", "L", "i", "l", "F", "s" are the
/// unsigned and signed 32- and 64-bit numbers, the double and the string, each taking the next
/// name (blanks at both ends dropped). Codec error 14 for an empty name ("An empty name string was
/// received"), an unknown letter ("An unexpected type was received") and names left over ("Too
/// many names received"); a trailing comma is allowed.
std::vector<argument_t> make_argument_list(std::string_view types, std::string_view names, std::uint8_t pointer_size,
                                           std::uint8_t thread_id_size);

}
