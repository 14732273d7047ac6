#pragma once

#include <compare>
#include <cstdint>

namespace corvane::db {

/// The key pair under which a record is indexed: key0 is the time axis (signed), key1 a second
/// key chosen by the stream's writer.
struct index_key_t {
    std::int64_t key0 = 0;
    std::uint64_t key1 = 0;

    friend constexpr auto operator<=>(const index_key_t&, const index_key_t&) = default;
};

}
