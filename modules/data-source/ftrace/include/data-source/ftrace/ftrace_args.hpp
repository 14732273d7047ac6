#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::ds::ftrace {

/// The values of the wanted keys in the argument text of a text ftrace line, one per key in the
/// order given (none for a key the text does not hold; views into the text). The text is cut
/// into entries at ',' and tabs, each entry into tokens at ' ', ':' and '='; within an entry a
/// wanted key takes the token after it as its value, and a wanted key with nothing after it an
/// empty one. A later occurrence of a key wins. So "state=1 cpu_id=2", "cpu_id: 2, state: 1" and
/// "state 1 cpu_id 2" say the same.
std::vector<std::optional<std::string_view>> parse_ftrace_args(std::string_view text,
                                                               std::span<const std::string_view> keys);

}
