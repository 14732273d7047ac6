#include "analysis/db/write/counters/counter_value_stream_encoder.hpp"

#include "core/packed_int.hpp"
#include "db/codec/codec.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <span>

namespace corvane::analysis::db::write {
namespace {

/// The codec's packed integer (the shortest signed LEB128 of the value) at out, which has room for
/// ten bytes and eight more; returns the end. A field of up to eight bytes is spread into one
/// word and stored at once: the readings' lengths vary from value to value, which a loop over
/// the bytes mispredicts.
[[gnu::always_inline]] inline std::byte* put_packed(std::byte* out, std::int64_t value) noexcept
{
    if (value >= -64 && value < 64) {
        // One byte: a CPU number, the no-thread utid.
        *out = static_cast<std::byte>(static_cast<std::uint64_t>(value) & 0x7f);
        return out + 1;
    }
    const std::size_t size = corvane::codec::packed_int_size(value);
    if (std::endian::native != std::endian::little || size > 8) [[unlikely]] {
        return out + corvane::codec::pack_int(out, corvane::db::codec::max_size_64, value);
    }
    // Bits 7k to 7k+6 of the value go to byte k; every byte but the last continues.
    const auto v = static_cast<std::uint64_t>(value);
    std::uint64_t word = (v & 0x7f) | ((v << 1) & 0x7f00) | ((v << 2) & 0x7f'0000) | ((v << 3) & 0x7f00'0000)
                         | ((v << 4) & 0x7f'0000'0000) | ((v << 5) & 0x7f00'0000'0000) | ((v << 6) & 0x7f'0000'0000'0000)
                         | ((v << 7) & 0x7f00'0000'0000'0000);
    word |= 0x8080'8080'8080'8080ULL & ((std::uint64_t{1} << (8 * (size - 1))) - 1);
    std::memcpy(out, &word, sizeof word);
    return out + size;
}

}

void write_counter_value(capture_db_stream_t& stream,
                         std::int64_t key0,
                         std::uint64_t key1,
                         std::uint32_t device,
                         unique_thread_id_t utid,
                         std::int64_t duration,
                         std::int64_t value)
{
    namespace codec = corvane::db::codec;
    // Counter values are the most frequent records: encoded on the stack, without a reservation,
    // with the fields as write_packed_u32 and write_packed_u64 give them. The last field may
    // store a whole word past its bytes.
    std::array<std::byte, codec::max_size_32 + 3 * codec::max_size_64 + sizeof(std::uint64_t)> buffer;
    std::byte* end = put_packed(buffer.data(), static_cast<std::int64_t>(device));
    end = put_packed(end, static_cast<std::int64_t>(utid));
    end = put_packed(end, duration);
    end = put_packed(end, value);
    const std::span<const std::byte> record(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const auto location = stream.chunk_stream().append(record);
    stream.push({key0, key1, location.offset, location.length});
}

}
