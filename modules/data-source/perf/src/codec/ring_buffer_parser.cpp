#include "data-source/perf/codec/ring_buffer_parser.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/processor_features.hpp"
#include "data-source/perf/codec/perf_record_cursor.hpp"
#include "data-source/perf/codec/read_format_decoder.hpp"
#include "data-source/perf/types.hpp"

#include <algorithm>
#include <bit>
#include <optional>

namespace corvane::ds::perf {
namespace {

using st = perf_sample_type_t;

constexpr std::uint64_t aarch64_lr = 1ull << 30;
constexpr std::uint64_t aarch64_pc = 1ull << 32;
constexpr std::uint64_t aarch32_lr = 1ull << 14;
constexpr std::uint64_t aarch32_pc = 1ull << 15;

/// Words still readable, bounded by the bytes left: what a count off the input may reserve.
std::size_t reservable_words(const perf_record_cursor_t& cursor)
{
    return static_cast<std::size_t>(std::min<std::uint64_t>(cursor.words_left(), cursor.bytes().remaining()));
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TRELVIS_BMI2_WORDS 1
/// A sample's fields are a dozen packed words, decoded in both passes: with BMI2 each word's
/// groups are gathered at once.
const bool has_bmi2_words = processor_has_bmi2();
#endif

/// The next word, by the decoder the processor allows (Bmi2 only where has_bmi2_words).
template <bool Bmi2>
[[gnu::always_inline]] inline std::uint64_t read_word(perf_record_cursor_t& cursor)
{
#if defined(TRELVIS_BMI2_WORDS)
    if constexpr (Bmi2) {
        return cursor.read_word_bmi2();
    }
#endif
    return cursor.read_word();
}

/// A word kept in full, or only stepped over, with the same checks.
template <bool Bmi2>
[[gnu::always_inline]] inline std::uint64_t read_or_skip(perf_record_cursor_t& cursor, bool keep)
{
    if (keep) {
        return read_word<Bmi2>(cursor);
    }
    cursor.skip_word();
    return 0;
}

/// IP, TID, TIME, ADDR and the ID word, as sample_type says; IP, TID and ADDR kept only in full.
template <bool Bmi2>
[[gnu::always_inline]] inline void read_leading_fields(std::uint64_t sample_type,
                                                       perf_record_cursor_t& cursor,
                                                       perf_sample_t& out,
                                                       bool id_is_sample_id,
                                                       bool full)
{
    if ((sample_type & st::ip) != 0) {
        out.ip = read_or_skip<Bmi2>(cursor, full);
    }
    if ((sample_type & st::tid) != 0) {
        out.tid_word = read_or_skip<Bmi2>(cursor, full);
    }
    if ((sample_type & st::time) != 0) {
        out.time = read_word<Bmi2>(cursor);
    }
    if ((sample_type & st::addr) != 0) {
        out.addr = read_or_skip<Bmi2>(cursor, full);
    }
    if ((sample_type & st::id) != 0) {
        const std::uint64_t id = read_word<Bmi2>(cursor);
        if (id_is_sample_id) {
            out.id = id;
        }
    }
}

bool sample_matches_common(std::uint64_t s, std::uint64_t c)
{
    const std::uint64_t e = s ^ c;
    if ((s & st::identifier) != 0 && (c & st::identifier) != 0) {
        return true;
    }
    constexpr std::uint64_t leading = st::ip | st::tid | st::time | st::addr | st::id;
    if ((s & st::id) != 0 && (e & leading) == 0) {
        return true;
    }
    if ((s & st::stream_id) != 0) {
        return (e & (leading | st::stream_id)) == 0;
    }
    return (e & st::id_bits) == 0;
}

/// The register walk of check_sample_regs; out is null when nothing is kept.
void walk_sample_regs(std::uint64_t sample_type,
                      std::uint64_t mask,
                      perf_record_cursor_t& cursor,
                      perf_register_values_t* out)
{
    if ((sample_type & st::regs_user) == 0 || !cursor.has_words()) {
        return;
    }
    const auto abi = static_cast<perf_sample_regs_abi_t>(cursor.read_word());
    CORVANE_CHECK((abi == perf_sample_regs_abi_t::none) || (abi == perf_sample_regs_abi_t::abi_32) || (abi == perf_sample_regs_abi_t::abi_64));
    if (abi == perf_sample_regs_abi_t::none || mask == 0) {
        return;
    }
    const bool aarch64 = (mask >> 33) == 0 && (mask & aarch64_lr) != 0 && (mask & aarch64_pc) != 0;
    const bool aarch32 = abi == perf_sample_regs_abi_t::abi_32 && (mask >> 16) == 0 && (mask & aarch32_lr) != 0
                         && (mask & aarch32_pc) != 0;
    const bool keep = out != nullptr && (aarch64 || aarch32);
    if (keep) {
        out->registers.reserve(static_cast<std::size_t>(std::popcount(mask)));
    }
    int n_bits = std::popcount(mask);
    for (std::uint32_t reg = 0; reg < 64 && cursor.has_words(); ++reg) {
        if ((mask & (1ull << reg)) == 0) {
            continue;
        }
        const std::uint64_t value = cursor.read_word();
        --n_bits;
        if (keep) {
            out->registers.emplace_back(reg, value);
        }
    }
    CORVANE_CHECK(n_bits == 0);
    if (keep) {
        out->abi = abi;
        out->aarch64_numbering = aarch64;
    }
}


/// Every field of out to what a sample without them decodes to; the vectors keep their storage for
/// the next sample (of the group, of the same chain depth).
void clear_sample(perf_sample_t& out)
{
    out.ip = out.tid_word = out.time = out.addr = out.stream_id = out.period = out.id = 0;
    out.cpu = 0;
    out.read_values.time_enabled = out.read_values.time_running = 0;
    out.read_values.entries.clear();
    out.callchain.clear();
    out.raw.clear();
    out.branch_stack.clear();
    out.user_regs = {};
}

/// decode_sample, by the word decoder Bmi2 chooses.
template <bool Bmi2>
[[gnu::always_inline]] inline void decode_sample_with(std::uint64_t common_sample_type,
                                                      const perf_attr_table_t& attributes,
                                                      perf_record_cursor_t& cursor,
                                                      perf_sample_depth_t depth,
                                                      perf_sample_t& out)
{
    const bool full = depth == perf_sample_depth_t::full;
    clear_sample(out);

    const std::uint64_t c = common_sample_type;
    if ((c & st::id) != 0) {
        read_leading_fields<Bmi2>(c, cursor, out, true, full);
    }
    else if ((c & st::identifier) != 0) {
        out.id = read_word<Bmi2>(cursor);
    }
    std::optional<std::int32_t> key;
    const perf_event_attr_t* attribute = attributes.find_attribute_by_id(out.id, key);
    if (attribute == nullptr) {
        throw codec_exception_t(codec_error_t::perf_record_no_attr_for_id, "no matching attribute");
    }
    out.attribute = attribute;
    out.key = *key;
    const std::uint64_t s = attribute->sample_type;
    if ((c & st::id) == 0) {
        read_leading_fields<Bmi2>(s, cursor, out, (c & st::identifier) == 0, full);
    }
    if (!sample_matches_common(s, c)) {
        throw codec_exception_t(codec_error_t::invalid_perf_event_attr,
                                "combination doesn't match common_sample_type");
    }

    if ((s & st::stream_id) != 0) {
        out.stream_id = read_or_skip<Bmi2>(cursor, full);
    }
    if ((s & st::cpu) != 0) {
        out.cpu = static_cast<std::uint32_t>(read_word<Bmi2>(cursor));
    }
    if ((s & st::period) != 0) {
        out.period = read_or_skip<Bmi2>(cursor, full);
    }
    if ((s & st::read) != 0) {
        if (full) {
            decode_read_format_packed("perf_record_sample", attribute->read_format, out.id, cursor, out.read_values);
        }
        else {
            skip_read_format_packed("perf_record_sample", attribute->read_format, cursor);
        }
    }

    if ((s & st::callchain) != 0 && cursor.has_words()) {
        const std::uint64_t nr = read_word<Bmi2>(cursor);
        if (full) {
            cursor.read_words(nr, out.callchain);
        }
        else {
            cursor.skip_words(nr);
        }
    }
    if ((s & st::raw) != 0 && cursor.has_words()) {
        if (full) {
            cursor.read_bytes(out.raw);
        }
        else {
            cursor.skip_bytes();
        }
    }
    if ((s & st::branch_stack) != 0 && cursor.has_words()) {
        const std::uint64_t nr = cursor.read_word();
        if (full) {
            out.branch_stack.reserve(std::min<std::uint64_t>(nr, reservable_words(cursor) / 3));
        }
        // A stack shorter than its count ends quietly at an entry boundary.
        for (std::uint64_t i = 0; i < nr && cursor.has_words(); ++i) {
            perf_branch_entry_t entry;
            entry.from = cursor.read_word();
            entry.to = cursor.read_word();
            entry.flags = cursor.read_word();
            if (full) {
                out.branch_stack.push_back(entry);
            }
        }
    }
    walk_sample_regs(s, attribute->sample_regs_user, cursor, full ? &out.user_regs : nullptr);
}

/// Samples of at most this many words (a call chain of the kernel's default depth and the rest)
/// are decoded from their words at once, on the stack.
constexpr std::uint64_t words_at_once = 256;

/// The words of one sample, decoded at once, taken in field order.
struct decoded_words_t {
    const std::uint64_t* words;
    std::uint64_t size;
    std::uint64_t next = 0;

    [[nodiscard]] bool has_words() const noexcept { return next < size; }
    /// Whether n more words are there.
    [[nodiscard]] bool holds(std::uint64_t n) const noexcept { return n <= size - next; }
    std::uint64_t take() noexcept { return words[next++]; }
};

/// Set bits of a field mask, without the popcount instruction the baseline target lacks (which
/// makes std::popcount a library call).
constexpr std::uint64_t bit_count(std::uint64_t x) noexcept
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (x * 0x0101010101010101ull) >> 56;
}

/// IP, TID, TIME, ADDR and the ID word as read_leading_fields takes them; false when words run out.
bool take_leading_fields(std::uint64_t sample_type, decoded_words_t& w, perf_sample_t& out, bool id_is_sample_id)
{
    const std::uint64_t fields = sample_type & (st::ip | st::tid | st::time | st::addr | st::id);
    if (!w.holds(bit_count(fields))) {
        return false;
    }
    if ((fields & st::ip) != 0) {
        out.ip = w.take();
    }
    if ((fields & st::tid) != 0) {
        out.tid_word = w.take();
    }
    if ((fields & st::time) != 0) {
        out.time = w.take();
    }
    if ((fields & st::addr) != 0) {
        out.addr = w.take();
    }
    if ((fields & st::id) != 0) {
        const std::uint64_t id = w.take();
        if (id_is_sample_id) {
            out.id = id;
        }
    }
    return true;
}

/// The read_format block as decode_read_format_packed walks it; false where it would fail.
bool take_read_format(std::uint64_t read_format, decoded_words_t& w, perf_sample_t& out)
{
    using rf = perf_read_format_t;
    if (read_format > rf::max_value) {
        return false;
    }
    const bool has_id = (read_format & rf::id) != 0;
    const bool has_lost = (read_format & rf::lost) != 0;
    const std::uint64_t times = bit_count(read_format & (rf::total_time_enabled | rf::total_time_running));
    const bool group = (read_format & rf::group) != 0;
    if ((group && !has_id) || !w.holds(1 + times)) {
        return false;
    }
    const std::uint64_t first = w.take();
    auto& values = out.read_values;
    values.time_enabled = (read_format & rf::total_time_enabled) != 0 ? w.take() : 0;
    values.time_running = (read_format & rf::total_time_running) != 0 ? w.take() : 0;
    if (group) {
        const std::uint64_t per_entry = has_lost ? 3 : 2;
        if (first > (w.size - w.next) / per_entry) {
            return false;
        }
        values.entries.resize(static_cast<std::size_t>(first));
        for (perf_read_value_t& entry : values.entries) {
            entry.value = w.take();
            entry.id = w.take();
            entry.lost = has_lost ? w.take() : 0;
        }
        return true;
    }
    if (!w.holds((has_id ? 1 : 0) + (has_lost ? 1 : 0))) {
        return false;
    }
    perf_read_value_t entry;
    entry.value = first;
    entry.id = has_id ? w.take() : out.id;
    entry.lost = has_lost ? w.take() : 0;
    values.entries.push_back(entry);
    return true;
}

/// A {uint32 size; bytes} field as the cursor's read_bytes walks it; false where it would fail.
bool take_bytes(decoded_words_t& w, std::vector<std::byte>& out)
{
    const std::uint64_t first = w.take();
    const std::uint64_t n = first & 0xFFFFFFFF;
    const std::uint64_t in_first = std::min<std::uint64_t>(n, 4);
    const std::uint64_t words = (n - in_first + 7) / 8;
    if (!w.holds(words)) {
        return false;
    }
    // n is bounded by the words the record holds.
    out.resize(static_cast<std::size_t>(n));
    std::size_t at = 0;
    for (unsigned k = 0; k < in_first; ++k) {
        out[at++] = static_cast<std::byte>((first >> (32 + 8 * k)) & 0xFF);
    }
    for (std::uint64_t i = 0; i < words; ++i) {
        const std::uint64_t word = w.take();
        const std::size_t take = std::min<std::size_t>(out.size() - at, 8);
        for (unsigned k = 0; k < take; ++k) {
            out[at++] = static_cast<std::byte>((word >> (8 * k)) & 0xFF);
        }
    }
    return true;
}

/// The register walk of walk_sample_regs; false where it would fail.
bool take_sample_regs(std::uint64_t sample_type, std::uint64_t mask, decoded_words_t& w, perf_register_values_t& out)
{
    if ((sample_type & st::regs_user) == 0 || !w.has_words()) {
        return true;
    }
    const auto abi = static_cast<perf_sample_regs_abi_t>(w.take());
    if (abi != perf_sample_regs_abi_t::none && abi != perf_sample_regs_abi_t::abi_32 && abi != perf_sample_regs_abi_t::abi_64) {
        return false;
    }
    if (abi == perf_sample_regs_abi_t::none || mask == 0) {
        return true;
    }
    // Every register of the mask has its word, or the walk fails.
    const std::uint64_t count = bit_count(mask);
    if (!w.holds(count)) {
        return false;
    }
    const bool aarch64 = (mask >> 33) == 0 && (mask & aarch64_lr) != 0 && (mask & aarch64_pc) != 0;
    const bool aarch32 = abi == perf_sample_regs_abi_t::abi_32 && (mask >> 16) == 0 && (mask & aarch32_lr) != 0
                         && (mask & aarch32_pc) != 0;
    if (!aarch64 && !aarch32) {
        w.next += count;
        return true;
    }
    out.registers.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t bits = mask; bits != 0; bits &= bits - 1) {
        out.registers.emplace_back(static_cast<std::uint32_t>(std::countr_zero(bits)), w.take());
    }
    out.abi = abi;
    out.aarch64_numbering = aarch64;
    return true;
}

/// decode_sample_with in full over the sample's words, decoded at once. False, with out to be
/// decoded again, wherever the word-by-word decode fails: it then reports the failure.
bool decode_sample_words(std::uint64_t common_sample_type,
                         const perf_attr_table_t& attributes,
                         decoded_words_t& w,
                         perf_sample_t& out)
{
    clear_sample(out);

    const std::uint64_t c = common_sample_type;
    if ((c & st::id) != 0) {
        if (!take_leading_fields(c, w, out, true)) {
            return false;
        }
    }
    else if ((c & st::identifier) != 0) {
        if (!w.has_words()) {
            return false;
        }
        out.id = w.take();
    }
    std::optional<std::int32_t> key;
    const perf_event_attr_t* attribute = attributes.find_attribute_by_id(out.id, key);
    if (attribute == nullptr) {
        return false;
    }
    out.attribute = attribute;
    out.key = *key;
    const std::uint64_t s = attribute->sample_type;
    if ((c & st::id) == 0 && !take_leading_fields(s, w, out, (c & st::identifier) == 0)) {
        return false;
    }
    if (!sample_matches_common(s, c) || !w.holds(bit_count(s & (st::stream_id | st::cpu | st::period)))) {
        return false;
    }
    if ((s & st::stream_id) != 0) {
        out.stream_id = w.take();
    }
    if ((s & st::cpu) != 0) {
        out.cpu = static_cast<std::uint32_t>(w.take());
    }
    if ((s & st::period) != 0) {
        out.period = w.take();
    }
    if ((s & st::read) != 0 && !take_read_format(attribute->read_format, w, out)) {
        return false;
    }
    if ((s & st::callchain) != 0 && w.has_words()) {
        const std::uint64_t nr = w.take();
        if (!w.holds(nr)) {
            return false;
        }
        out.callchain.assign(w.words + w.next, w.words + w.next + nr);
        w.next += nr;
    }
    if ((s & st::raw) != 0 && w.has_words() && !take_bytes(w, out.raw)) {
        return false;
    }
    if ((s & st::branch_stack) != 0 && w.has_words()) {
        const std::uint64_t nr = w.take();
        // A stack shorter than its count ends quietly at an entry boundary.
        const std::uint64_t left = w.size - w.next;
        if (nr > left / 3 && left % 3 != 0) {
            return false;
        }
        out.branch_stack.resize(static_cast<std::size_t>(std::min(nr, left / 3)));
        for (perf_branch_entry_t& entry : out.branch_stack) {
            entry.from = w.take();
            entry.to = w.take();
            entry.flags = w.take();
        }
    }
    return take_sample_regs(s, attribute->sample_regs_user, w, out.user_regs);
}

/// Most samples are well formed: in full, their words decode at once and their fields are taken
/// from them. False, with the cursor where it was, for a sample the word-by-word walk would fail
/// on (it then reports the failure) or one too long for the stack. Timing keeps a few words and
/// steps over the others, which costs less than decoding them all.
[[gnu::noinline]] bool decode_sample_at_once(std::uint64_t common_sample_type,
                                             const perf_attr_table_t& attributes,
                                             perf_record_cursor_t& cursor,
                                             perf_sample_t& out)
{
    const std::uint64_t n = cursor.words_left();
    if (n > words_at_once) {
        return false;
    }
    const perf_record_cursor_t body = cursor;
    std::uint64_t words[words_at_once];
    if (!cursor.try_read_rest(words)) {
        return false;
    }
    decoded_words_t w{words, n};
    if (!decode_sample_words(common_sample_type, attributes, w, out)) {
        cursor = body;
        return false;
    }
    // Words after the fields taken (a user stack, say) stay for the rest of the record.
    if (w.next < n) {
        cursor = body;
        cursor.skip_words(w.next);
    }
    return true;
}

#if defined(TRELVIS_BMI2_WORDS)
/// Compiled for BMI2, so that the word reads inline with their gather.
[[gnu::target("bmi,bmi2")]] void decode_sample_bmi2(std::uint64_t common_sample_type,
                                                    const perf_attr_table_t& attributes,
                                                    perf_record_cursor_t& cursor,
                                                    perf_sample_depth_t depth,
                                                    perf_sample_t& out)
{
    decode_sample_with<true>(common_sample_type, attributes, cursor, depth, out);
}
#endif

/// decode_sample_with by the word decoder the processor allows.
[[gnu::always_inline]] inline void decode_sample_word_by_word(std::uint64_t common_sample_type,
                                                              const perf_attr_table_t& attributes,
                                                              perf_record_cursor_t& cursor,
                                                              perf_sample_depth_t depth,
                                                              perf_sample_t& out)
{
#if defined(TRELVIS_BMI2_WORDS)
    if (has_bmi2_words) {
        decode_sample_bmi2(common_sample_type, attributes, cursor, depth, out);
        return;
    }
#endif
    decode_sample_with<false>(common_sample_type, attributes, cursor, depth, out);
}

}

void ring_buffer_parser_t::decode_sample(std::uint64_t common_sample_type,
                                         const perf_attr_table_t& attributes,
                                         perf_record_cursor_t& cursor,
                                         perf_sample_depth_t depth,
                                         perf_sample_t& out)
{
    if (depth == perf_sample_depth_t::full && decode_sample_at_once(common_sample_type, attributes, cursor, out)) {
        return;
    }
    decode_sample_word_by_word(common_sample_type, attributes, cursor, depth, out);
}

void ring_buffer_parser_t::decode_sample_stepwise(std::uint64_t common_sample_type,
                                                  const perf_attr_table_t& attributes,
                                                  perf_record_cursor_t& cursor,
                                                  perf_sample_depth_t depth,
                                                  perf_sample_t& out)
{
    decode_sample_word_by_word(common_sample_type, attributes, cursor, depth, out);
}

perf_register_values_t ring_buffer_parser_t::check_sample_regs(std::uint64_t sample_type,
                                                               std::uint64_t sample_regs_user,
                                                               perf_record_cursor_t& cursor)
{
    perf_register_values_t out;
    walk_sample_regs(sample_type, sample_regs_user, cursor, &out);
    return out;
}

}
