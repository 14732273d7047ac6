#pragma once

#include "data-source/wunex/swtproto/directory_entry.hpp"

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace corvane::ds::wunex::swtproto {

/// One decoded argument value; the alternative index is the argument's kind.
using value_t = std::variant<std::uint8_t, std::uint32_t, std::uint64_t, std::int32_t, std::int64_t, double, std::string>;

static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(arg_kind_t::u32), value_t>, std::uint32_t>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(arg_kind_t::i32), value_t>, std::int32_t>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(arg_kind_t::string), value_t>, std::string>);

/// A decoded message as its mapper receives it: one value per declared argument, in declaration
/// order. The mapper may move strings out of it.
struct message_t {
    std::uint32_t id = 0;
    std::vector<value_t> values;
};

}
