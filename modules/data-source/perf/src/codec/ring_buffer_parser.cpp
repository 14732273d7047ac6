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


/// decode_sample, by the word decoder Bmi2 chooses.
template <bool Bmi2>
[[gnu::always_inline]] inline void decode_sample_with(std::uint64_t common_sample_type,
                                                      const perf_attr_table_t& attributes,
                                                      perf_record_cursor_t& cursor,
                                                      perf_sample_depth_t depth,
                                                      perf_sample_t& out)
{
    const bool full = depth == perf_sample_depth_t::full;
    out.ip = out.tid_word = out.time = out.addr = out.stream_id = out.period = out.id = 0;
    out.cpu = 0;
    // The read values keep their storage for the next sample of the group.
    out.read_values.time_enabled = out.read_values.time_running = 0;
    out.read_values.entries.clear();
    out.callchain.clear();
    out.raw.clear();
    out.branch_stack.clear();
    out.user_regs = {};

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

}

void ring_buffer_parser_t::decode_sample(std::uint64_t common_sample_type,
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

perf_register_values_t ring_buffer_parser_t::check_sample_regs(std::uint64_t sample_type,
                                                               std::uint64_t sample_regs_user,
                                                               perf_record_cursor_t& cursor)
{
    perf_register_values_t out;
    walk_sample_regs(sample_type, sample_regs_user, cursor, &out);
    return out;
}

}
