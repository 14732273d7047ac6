/*
 * Builds the bytes of an index.db in memory without using the writer. Each call appends to `bytes`
 * in call order and returns the object, so records can be chained. A record is a raw tag byte, 1
 * for hierarchy, 2 for L0 and 3 for reference, followed by packed integers. Values are not
 * checked, so a test can also compose records that the writer would not produce.
 */
#pragma once

#include "core/packed_int.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace corvane::db::test {

/// Hand-made index.db contents: the header, then records put together field by field.
class index_bytes_t {
public:
    index_bytes_t()
    {
        bytes = {'1', '0', 'm', 'r', 't', 'S', 'b', 'D', 0x98, 0x03, 0, 0, 0, 1, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0};
    }

    index_bytes_t& raw(std::initializer_list<std::uint8_t> values)
    {
        bytes.insert(bytes.end(), values);
        return *this;
    }

    index_bytes_t& packed(std::int64_t value)
    {
        // Ten bytes hold any 64-bit value at seven bits a byte.
        std::array<std::byte, 10> buffer{};
        const std::size_t n = corvane::codec::pack_int(buffer.data(), buffer.size(), value);
        for (std::size_t i = 0; i < n; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(buffer[i]));
        }
        return *this;
    }

    index_bytes_t& directory(std::uint64_t parent, std::uint64_t key, std::uint64_t id) { return hierarchy(parent, key, 0, id); }
    index_bytes_t& stream(std::uint64_t parent, std::uint64_t key, std::uint64_t id) { return hierarchy(parent, key, 1, id); }

    index_bytes_t& hierarchy(std::uint64_t parent, std::uint64_t key, std::uint64_t type, std::uint64_t id)
    {
        return raw({1}).packs({parent, key, type, id});
    }

    index_bytes_t& l0(std::uint64_t stream,
                      std::int64_t first0,
                      std::uint64_t first1,
                      std::int64_t last0,
                      std::uint64_t last1,
                      std::uint64_t offset,
                      std::uint64_t size)
    {
        // The signed keys pass through unsigned and back in `packs` without change, so -1 still
        // packs into the single byte 7F.
        return raw({2}).packs({stream, static_cast<std::uint64_t>(first0), first1, static_cast<std::uint64_t>(last0), last1, offset, size});
    }

    index_bytes_t& reference(std::uint64_t stream, std::uint8_t kind, std::uint64_t offset, std::uint64_t length)
    {
        // `kind` is a raw byte between packed fields: 200 stays one byte here, where packing would
        // take two.
        return raw({3}).packs({stream}).raw({kind}).packs({offset, length});
    }

    std::vector<std::uint8_t> bytes;

private:
    index_bytes_t& packs(std::initializer_list<std::uint64_t> values)
    {
        for (const auto v : values) {
            packed(static_cast<std::int64_t>(v));
        }
        return *this;
    }
};

}
