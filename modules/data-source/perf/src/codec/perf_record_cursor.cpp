#include "data-source/perf/codec/perf_record_cursor.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/processor_features.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TRELVIS_WIDE_WORD_STEPS 1
#endif

namespace corvane::ds::perf {

namespace {

/// The header word, decoded from one load when the block holds ten more bytes and the word ends
/// within them. The size sits in bits 48 to 63, so most headers take nine or ten bytes, past
/// the inline reach of read_packed_int; what this leaves, and every error, goes to it.
std::uint64_t read_header_word(codec::byte_cursor_t& block)
{
    const std::byte* const p = block.position;
    if (block.remaining() >= codec::max_packed_int_size) [[likely]] {
        std::uint64_t low;
        std::memcpy(&low, p, 8);
        if constexpr (std::endian::native == std::endian::big) {
            low = __builtin_bswap64(low);
        }
        unsigned length = 0;
        std::uint64_t x = 0;
        if (codec::unpack_word_from_eight(low, length, x)) {
            const unsigned bits = 7 * length;
            if ((x >> (bits - 1)) & 1) {
                x |= ~std::uint64_t{0} << bits;
            }
            block.position = p + length;
            return x;
        }
        // All eight continue: their 56 bits, then the ninth byte's seven and the tenth's lowest,
        // the only one still inside 64 bits; the sign fills bit 63 after nine bytes only.
        codec::unpack_word_from_eight(low & ~(std::uint64_t{0x80} << 56), length, x);
        const auto ninth = static_cast<std::uint8_t>(p[8]);
        x |= std::uint64_t{ninth & 0x7Fu} << 56;
        if ((ninth & 0x80) == 0) {
            if ((ninth & 0x40) != 0) {
                x |= std::uint64_t{1} << 63;
            }
            block.position = p + 9;
            return x;
        }
        const auto tenth = static_cast<std::uint8_t>(p[9]);
        if ((tenth & 0x80) == 0) {
            block.position = p + 10;
            return x | (std::uint64_t{tenth} << 63);
        }
    }
    return static_cast<std::uint64_t>(codec::read_packed_int(perf_record_value_context, block));
}

}

perf_record_header_t read_perf_record_header(codec::byte_cursor_t& block)
{
    const std::uint64_t word = read_header_word(block);
    perf_record_header_t h;
    h.type = static_cast<std::uint32_t>(word);
    const auto bits_32_47 = static_cast<std::uint32_t>((word >> 32) & 0xFFFF);
    const auto bits_48_63 = static_cast<std::uint32_t>(word >> 48);
    if (h.type <= 0x7FFF) {
        h.misc = static_cast<std::uint16_t>(bits_32_47);
        h.size = bits_48_63;
    }
    else {
        // The daemon's own records may exceed 64 KiB: the misc half widens the size.
        h.size = bits_32_47 * 65536u + bits_48_63;
    }
    h.words = (std::uint64_t{h.size} + 7) / 8;
    return h;
}

void perf_record_cursor_t::throw_record_too_short()
{
    throw codec_exception_t(codec_error_t::input_too_short, perf_record_parser_context);
}

namespace {

/// The bytes the one-at-a-time steps need before the block's end: a word of up to ten bytes.
constexpr std::ptrdiff_t long_word_room = static_cast<std::ptrdiff_t>(codec::max_packed_int_size);

/// Set bits of a 16-bit mask, without the popcount instruction the baseline target lacks.
unsigned count_bits16(unsigned x) noexcept
{
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return (x + (x >> 8)) & 0x1Fu;
}

/// Whether a window whose continuing bytes are the set bits holds eight of them in a row: a word
/// of nine bytes or more, which only the full reader takes (and rejects past ten bytes).
constexpr bool holds_long_word(std::uint32_t continuing) noexcept
{
    std::uint32_t run = continuing & (continuing >> 1);
    run &= run >> 2;
    run &= run >> 4;
    return run != 0;
}

#if defined(TRELVIS_WIDE_WORD_STEPS)
/// The baseline target has neither 32-byte vectors nor popcnt: use them where the processor has
/// them, as long callchains spend most of both passes' decoding in skipping or reading words.
const bool has_wide_word_steps = processor_has_avx2_bmi2();

/// Skips up to left words thirty-two bytes at a time while [position, end) holds that many and no
/// word of nine bytes or more lies among them; returns the words skipped. Stops at the left-th
/// word end, or at the last word end of a window, so position always stays on a word.
__attribute__((target("avx2,popcnt,bmi2"))) std::uint64_t skip_words_32_at_a_time(const std::byte*& position,
                                                                                 const std::byte* end,
                                                                                 std::uint64_t left) noexcept
{
    std::uint64_t skipped = 0;
    while (skipped < left && end - position >= 32) {
        const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(position));
        const auto continuing = static_cast<std::uint32_t>(_mm256_movemask_epi8(window));
        if (holds_long_word(continuing)) {
            break;
        }
        // Not zero: a window without a word end is a run of continuing bytes.
        const std::uint32_t ends = ~continuing;
        const auto count = static_cast<std::uint64_t>(_mm_popcnt_u32(ends));
        const std::uint64_t wanted = left - skipped;
        if (count >= wanted) {
            // wanted <= count <= 32: the wanted-th word end of the window.
            const std::uint32_t last_end = _pdep_u32(1u << (wanted - 1), ends);
            position += std::countr_zero(last_end) + 1;
            return left;
        }
        position += 32 - std::countl_zero(ends);
        skipped += count;
    }
    return skipped;
}

/// Decodes up to n words into out while [position, end) holds a 32-byte window and eight bytes
/// past it, and no word of nine bytes or more lies in the window; returns the words decoded.
/// The word ends of a window are known at once, so each word decodes on its own instead of
/// waiting for the previous one's length.
__attribute__((target("avx2,popcnt,bmi,bmi2"))) std::size_t read_words_32_at_a_time(const std::byte*& position,
                                                                                   const std::byte* end,
                                                                                   std::uint64_t* out,
                                                                                   std::size_t n) noexcept
{
    std::size_t done = 0;
    while (done < n && end - position >= 40) {
        const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(position));
        const auto continuing = static_cast<std::uint32_t>(_mm256_movemask_epi8(window));
        if (holds_long_word(continuing)) {
            break;
        }
        // Each word of the window ends at a set bit and takes at most eight bytes; a word that
        // runs past the window starts the next one.
        std::uint32_t ends = ~continuing;
        unsigned start = 0;
        while (ends != 0 && done < n) {
            const unsigned next = static_cast<unsigned>(std::countr_zero(ends)) + 1;
            const unsigned bits = 7 * (next - start);
            std::uint64_t bytes;
            std::memcpy(&bytes, position + start, 8);
            const std::uint64_t groups = _pext_u64(bytes, _bzhi_u64(0x7F7F7F7F7F7F7F7Full, 8 * (next - start)));
            out[done++] = static_cast<std::uint64_t>(static_cast<std::int64_t>(groups << (64 - bits)) >> (64 - bits));
            start = next;
            ends &= ends - 1;
        }
        position += start;
    }
    return done;
}

const bool has_short_word_reads = processor_has_bmi2();

/// Decodes up to n words into out, one after the other, while ten bytes remain before end and
/// each word ends within them; returns the words decoded. The last user frame of a chain often
/// is a stray value of nine or ten bytes, decoded here as the full reader does.
__attribute__((target("bmi,bmi2"))) std::size_t read_words_one_at_a_time(const std::byte*& position,
                                                                        const std::byte* end,
                                                                        std::uint64_t* out,
                                                                        std::size_t n) noexcept
{
    const std::byte* p = position;
    std::size_t done = 0;
    while (done < n && end - p >= long_word_room) {
        std::uint64_t bytes;
        std::memcpy(&bytes, p, 8);
        unsigned length = 0;
        std::uint64_t value = 0;
        if (!codec::unpack_signed_word_from_eight_bmi2(bytes, length, value)) {
            // Eight continuing bytes give 56 bits; the ninth seven more and the sign, the tenth
            // only its lowest bit, the one still inside 64 bits.
            value = _pext_u64(bytes, 0x7F7F7F7F7F7F7F7Full);
            const auto ninth = static_cast<std::uint8_t>(p[8]);
            value |= std::uint64_t{ninth & 0x7Fu} << 56;
            if ((ninth & 0x80) == 0) {
                if ((ninth & 0x40) != 0) {
                    value |= std::uint64_t{1} << 63;
                }
                length = 9;
            }
            else {
                const auto tenth = static_cast<std::uint8_t>(p[9]);
                if ((tenth & 0x80) != 0) {
                    break;
                }
                value |= std::uint64_t{tenth} << 63;
                length = 10;
            }
        }
        out[done++] = value;
        p += length;
    }
    position = p;
    return done;
}
#endif

/// Calls of fewer words than this (most callchains of a system-wide recording) step through
/// their words one after the other: setting up the windows costs more than they save there.
constexpr std::uint64_t short_run_words = 8;

/// Skips up to n words, one after the other, while ten bytes remain before end and each word
/// ends within them; returns the words skipped.
std::uint64_t skip_words_one_at_a_time(const std::byte*& position, const std::byte* end, std::uint64_t n) noexcept
{
    const std::byte* p = position;
    std::uint64_t done = 0;
    while (done < n && end - p >= long_word_room) {
        std::uint64_t bytes;
        std::memcpy(&bytes, p, 8);
        if constexpr (std::endian::native == std::endian::big) {
            bytes = __builtin_bswap64(bytes);
        }
        const std::uint64_t ends = ~bytes & 0x8080808080808080ull;
        if (ends != 0) {
            p += static_cast<unsigned>(std::countr_zero(ends)) / 8 + 1;
        }
        else if ((static_cast<std::uint8_t>(p[8]) & 0x80) == 0) {
            p += 9;
        }
        else if ((static_cast<std::uint8_t>(p[9]) & 0x80) == 0) {
            p += 10;
        }
        else {
            break;
        }
        ++done;
    }
    position = p;
    return done;
}

}

void perf_record_cursor_t::skip_words(std::uint64_t n)
{
    const std::uint64_t available = std::min(n, words_left());
    std::uint64_t left = available;
    if (left < short_run_words && bytes_.position >= bytes_.begin && bytes_.position <= bytes_.end) {
        const std::uint64_t skipped = skip_words_one_at_a_time(bytes_.position, bytes_.end, left);
        remaining_ -= skipped;
        left -= skipped;
    }
    // Every packed word ends in the first byte with bit 7 clear. Count those a chunk of bytes at a
    // time and stop at the last word end of each chunk, so the next chunk starts at a word. A
    // chunk without a word end starts a word of nine or more bytes: the full reader takes it and
    // rejects it when it runs past ten bytes.
    while (left > 0) {
#if defined(TRELVIS_WIDE_WORD_STEPS)
        if (has_wide_word_steps && bytes_.position >= bytes_.begin && bytes_.position <= bytes_.end) {
            const std::uint64_t skipped = skip_words_32_at_a_time(bytes_.position, bytes_.end, left);
            remaining_ -= skipped;
            left -= skipped;
            if (left == 0) {
                break;
            }
        }
#endif
#if defined(__SSE2__)
        // Sixteen bytes in one step while the block holds them, unless a word of nine bytes or
        // more (eight continuing bytes in a row) lies among them: the eight-byte step below
        // hands that one to the full reader.
        if (bytes_.position >= bytes_.begin && bytes_.position <= bytes_.end && bytes_.end - bytes_.position >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_.position));
            const auto continuing = static_cast<unsigned>(_mm_movemask_epi8(chunk));
            if (!holds_long_word(continuing)) {
                unsigned ends = ~continuing & 0xFFFFu;
                const unsigned count = count_bits16(ends);
                if (count > left) {
                    for (std::uint64_t i = 1; i < left; ++i) {
                        ends &= ends - 1;
                    }
                    bytes_.position += static_cast<unsigned>(std::countr_zero(ends)) + 1;
                    remaining_ -= left;
                    left = 0;
                    break;
                }
                bytes_.position += 32 - static_cast<unsigned>(std::countl_zero(ends));
                remaining_ -= count;
                left -= count;
                continue;
            }
        }
#endif
        std::uint64_t bytes;
        if (!load8(bytes)) {
            skip_word();
            --left;
            continue;
        }
        std::uint64_t ends = ~bytes & 0x8080808080808080ull;
        // One bit per byte: summing the bytes counts them without a popcount instruction,
        // which the baseline x86-64 target lacks.
        const std::uint64_t count = ((ends >> 7) * 0x0101010101010101ull) >> 56;
        if (count == 0) {
            skip_word();
            --left;
            continue;
        }
        if (count > left) {
            for (std::uint64_t i = 1; i < left; ++i) {
                ends &= ends - 1;
            }
            bytes_.position += static_cast<unsigned>(std::countr_zero(ends)) / 8 + 1;
            remaining_ -= left;
            left = 0;
            break;
        }
        bytes_.position += 8 - static_cast<unsigned>(std::countl_zero(ends)) / 8;
        remaining_ -= count;
        left -= count;
    }
    if (available < n) {
        throw_record_too_short();
    }
}

void perf_record_cursor_t::read_words(std::uint64_t n, std::vector<std::uint64_t>& out)
{
    const std::uint64_t available = std::min(n, words_left());
    // n comes off the input: room only for the words the block's bytes can still hold (each
    // takes at least one), written in place instead of pushed one by one.
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(available, bytes_.remaining()));
    const std::size_t base = out.size();
    out.resize(base + room);
    std::uint64_t* const words = out.data() + base;
    std::size_t i = 0;
#if defined(TRELVIS_WIDE_WORD_STEPS)
    if (room < short_run_words && has_short_word_reads && bytes_.position >= bytes_.begin
        && bytes_.position <= bytes_.end) {
        i = read_words_one_at_a_time(bytes_.position, bytes_.end, words, room);
        remaining_ -= i;
    }
#endif
    while (i < room) {
#if defined(TRELVIS_WIDE_WORD_STEPS)
        if (has_wide_word_steps && bytes_.position >= bytes_.begin && bytes_.position <= bytes_.end) {
            const std::size_t decoded = read_words_32_at_a_time(bytes_.position, bytes_.end, words + i, room - i);
            remaining_ -= decoded;
            i += decoded;
            if (i == room) {
                break;
            }
            // The word that ended the windows: the gather decodes it too.
            words[i++] = read_word_bmi2();
            continue;
        }
#endif
        words[i++] = read_word();
    }
    // Only reached with the block's bytes used up, where the read fails.
    for (std::uint64_t i = room; i < available; ++i) {
        out.push_back(read_word());
    }
    if (available < n) {
        throw_record_too_short();
    }
}

namespace {

/// Decodes a word that ends within ten bytes before end, as read_word does (such a word never
/// fails); false for an over-long word or one that end cuts off, which the full reader reports.
bool read_short_word(const std::byte*& position, const std::byte* end, std::uint64_t& out)
{
    const std::ptrdiff_t n = std::min(end - position, long_word_room);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if ((static_cast<std::uint8_t>(position[i]) & 0x80) == 0) {
            codec::byte_cursor_t word;
            word.begin = word.position = position;
            word.end = end;
            out = static_cast<std::uint64_t>(codec::read_packed_int(perf_record_value_context, word));
            position = word.position;
            return true;
        }
    }
    return false;
}

}

bool perf_record_cursor_t::try_read_rest(std::uint64_t* out) noexcept
{
    const std::uint64_t n = words_left();
    const std::byte* p = bytes_.position;
    const std::byte* const end = bytes_.end;
    // Each word takes a byte at least: more words than bytes cannot all be there.
    if (p < bytes_.begin || p > end || n > static_cast<std::uint64_t>(end - p)) {
        return false;
    }
    std::size_t done = 0;
#if defined(TRELVIS_WIDE_WORD_STEPS)
    // A sample's words are a few dozen, a few of them of nine bytes (times): one after the other
    // beats the windows, which stop at every long word.
    if (has_short_word_reads) {
        done = read_words_one_at_a_time(p, end, out, n);
    }
#endif
    // Within ten bytes of the block's end, a byte at a time.
    for (; done < n; ++done) {
        if (!read_short_word(p, end, out[done])) {
            return false;
        }
    }
    bytes_.position = p;
    remaining_ -= n;
    return true;
}

std::uint64_t perf_record_cursor_t::skip_rest(std::uint64_t start_offset)
{
    // Most records are read to their end: nothing is left to step over.
    if (has_words()) {
        skip_words(words_left());
    }
    const std::uint64_t end_offset = offset();
    CORVANE_CHECK(end_offset > start_offset);
    return end_offset - start_offset;
}

void perf_record_cursor_t::read_string(std::string& out)
{
    out.clear();
    while (has_words()) {
        const std::uint64_t word = read_word();
        for (unsigned k = 0; k < 8; ++k) {
            const auto c = static_cast<char>((word >> (8 * k)) & 0xFF);
            if (c == '\0') {
                return;
            }
            out.push_back(c);
        }
    }
}

std::string perf_record_cursor_t::read_string()
{
    std::string out;
    read_string(out);
    return out;
}

namespace {

/// Walks a {uint32 size; bytes} field: reserve gets the declared size once, keep each byte.
template <typename Reserve, typename Keep>
void walk_bytes(perf_record_cursor_t& cursor, Reserve&& reserve, Keep&& keep)
{
    const std::uint64_t first = cursor.read_word();
    std::uint64_t n = first & 0xFFFFFFFF;
    reserve(n);
    const std::uint64_t in_first = std::min<std::uint64_t>(n, 4);
    for (unsigned k = 0; k < in_first; ++k) {
        keep(static_cast<std::byte>((first >> (32 + 8 * k)) & 0xFF));
    }
    n -= in_first;
    while (n > 0) {
        const std::uint64_t word = cursor.read_word();
        const std::uint64_t take = std::min<std::uint64_t>(n, 8);
        for (unsigned k = 0; k < take; ++k) {
            keep(static_cast<std::byte>((word >> (8 * k)) & 0xFF));
        }
        n -= take;
    }
}

}

void perf_record_cursor_t::read_bytes(std::vector<std::byte>& out)
{
    out.clear();
    walk_bytes(
        *this,
        [this, &out](std::uint64_t n) {
            // The size comes off the input: reserve no more than the words still in the block
            // can carry (each takes at least one byte and yields at most eight).
            const std::uint64_t words = std::min<std::uint64_t>(words_left(), bytes_.remaining());
            out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 4 + 8 * words)));
        },
        [&out](std::byte b) { out.push_back(b); });
}

std::vector<std::byte> perf_record_cursor_t::read_bytes()
{
    std::vector<std::byte> out;
    read_bytes(out);
    return out;
}

void perf_record_cursor_t::skip_bytes()
{
    walk_bytes(*this, [](std::uint64_t) {}, [](std::byte) {});
}

}
