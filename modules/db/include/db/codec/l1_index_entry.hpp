#pragma once

#include "db/codec/index_key.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>

namespace corvane::db {

/// An L1 entry of the capture database's streams: a record's keys and where it lies.
struct l1_index_entry_t {
    static constexpr std::size_t field_count = 4;
    using fields_t = std::array<std::uint64_t, field_count>;

    std::int64_t key0 = 0;
    std::uint64_t key1 = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    index_key_t key() const noexcept { return {key0, key1}; }
    fields_t fields() const noexcept { return {static_cast<std::uint64_t>(key0), key1, offset, length}; }
    static l1_index_entry_t from_fields(const fields_t& f) noexcept
    {
        return {static_cast<std::int64_t>(f[0]), f[1], f[2], f[3]};
    }

    friend bool operator==(const l1_index_entry_t&, const l1_index_entry_t&) = default;
};

/// An L1 entry of the report databases' streams: as above with a value stored beside it.
struct l1_value_index_entry_t {
    static constexpr std::size_t field_count = 5;
    using fields_t = std::array<std::uint64_t, field_count>;

    std::int64_t key0 = 0;
    std::uint64_t key1 = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t value = 0;

    index_key_t key() const noexcept { return {key0, key1}; }
    fields_t fields() const noexcept
    {
        return {static_cast<std::uint64_t>(key0), key1, offset, length, value};
    }
    static l1_value_index_entry_t from_fields(const fields_t& f) noexcept
    {
        return {static_cast<std::int64_t>(f[0]), f[1], f[2], f[3], f[4]};
    }

    friend bool operator==(const l1_value_index_entry_t&, const l1_value_index_entry_t&) = default;
};

/// Entry order: key0 (signed), then key1, then offset; length and value take no part. Records
/// never share an offset, so no two entries of a stream compare equal.
template <typename Entry>
constexpr bool entry_less(const Entry& a, const Entry& b) noexcept
{
    return std::tie(a.key0, a.key1, a.offset) < std::tie(b.key0, b.key1, b.offset);
}

inline bool operator<(const l1_index_entry_t& a, const l1_index_entry_t& b) noexcept
{
    return entry_less(a, b);
}

inline bool operator<(const l1_value_index_entry_t& a, const l1_value_index_entry_t& b) noexcept
{
    return entry_less(a, b);
}

}
