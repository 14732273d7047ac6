#pragma once

#include "analysis/db/executable_path_map.hpp"

#include "core/assertion_failure.hpp"
#include "core/packed_int.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::analysis::profile {

/// Reads a sample record of a capture or report database front to back: packed integers decoded as 64
/// bits and cut to their field's width, single raw bytes, and counts checked against the bytes
/// left. A record that ends early fails with "failed to unpack value; chunk too short".
class sample_record_cursor_t {
public:
    explicit sample_record_cursor_t(std::span<const std::byte> record)
        : at(record.data()), end(record.data() + record.size())
    {
    }

    std::uint64_t u64()
    {
        // Most fields take one byte: read those without the general loop.
        if (at != end && (static_cast<std::uint8_t>(*at) & 0x80) == 0) {
            const auto b = static_cast<std::uint8_t>(*at);
            ++at;
            return (b & 0x40) != 0 ? (std::uint64_t{b} | (~std::uint64_t{0} << 7)) : std::uint64_t{b};
        }
        const auto [value, used] = corvane::codec::unpack_int<std::uint64_t>(rest_bytes());
        at += used;
        return value;
    }

    std::uint32_t u32() { return static_cast<std::uint32_t>(u64()); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u64()); }

    std::uint8_t raw_byte()
    {
        if (at == end) {
            fail_too_short();
        }
        const auto b = static_cast<std::uint8_t>(*at);
        ++at;
        return b;
    }

    /// A count of items of at least item_size bytes each; one that the rest cannot hold fails
    /// as a short record does, before anything is sized by it.
    std::size_t count(std::size_t item_size)
    {
        const std::uint64_t n = u64();
        if (n > left() / item_size) {
            fail_too_short();
        }
        return static_cast<std::size_t>(n);
    }

    /// The entry of a path id (none for all bits set); the last entry found is kept, since the
    /// frames of a chain and the samples of a stream mostly lie in one mapping.
    const db::executable_path_t* path(const db::executable_path_map_t& paths)
    {
        const executable_path_id_t id{u64()};
        if (id != last_id) {
            last_entry = paths.find_path(id);
            last_id = id;
        }
        return last_entry;
    }

    /// What is left to read.
    std::span<const std::byte> rest_bytes() const noexcept { return {at, end}; }

private:
    [[noreturn]] static void fail_too_short() { CORVANE_FAIL("failed to unpack value; chunk too short"); }

    std::size_t left() const noexcept { return static_cast<std::size_t>(end - at); }

    // The next byte and the record's end: only the position moves from field to field.
    const std::byte* at;
    const std::byte* end;
    // The invalid id names no entry.
    executable_path_id_t last_id = executable_path_id_t::invalid;
    const db::executable_path_t* last_entry = nullptr;
};

}
