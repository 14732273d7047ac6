#include "data-source/perf/codec/read_format_decoder.hpp"

#include "core/codec/read_u64_le.hpp"
#include "core/codec_error.hpp"
#include "data-source/perf/codec/perf_record_cursor.hpp"
#include "data-source/perf/types.hpp"

#include <algorithm>

namespace corvane::ds::perf {
namespace {

using rf = perf_read_format_t;

/// Reads words one by one from either encoding; the raw form knows no record size.
struct raw_words_t {
    const char* context;
    codec::byte_cursor_t& cursor;
    std::uint64_t next() { return codec::read_u64_le(context, cursor); }
    void skip(std::uint64_t n)
    {
        for (std::uint64_t i = 0; i < n; ++i) {
            next();
        }
    }
    /// Upper bound of the words still readable.
    [[nodiscard]] std::uint64_t left() const { return cursor.remaining() / 8; }
};

struct packed_words_t {
    perf_record_cursor_t& cursor;
    std::uint64_t next() { return cursor.read_word(); }
    /// next() n times, with its checks and errors, many words at a time.
    void skip(std::uint64_t n) { cursor.skip_words(n); }
    [[nodiscard]] std::uint64_t left() const
    {
        return std::min<std::uint64_t>(cursor.words_left(), cursor.bytes().remaining());
    }
};

/// The read_format walk of both encodings; out is null when nothing is kept.
template <typename Words>
void walk_read_format(const char* context,
                      std::uint64_t read_format,
                      bool id_required_without_group,
                      std::uint64_t sample_id,
                      Words words,
                      perf_read_values_t* out)
{
    if (read_format > rf::max_value) {
        throw codec_exception_t(codec_error_t::invalid_read_format, context);
    }
    const bool group = (read_format & rf::group) != 0;
    const bool has_id = (read_format & rf::id) != 0;
    const bool has_lost = (read_format & rf::lost) != 0;
    const std::uint64_t first = words.next();
    if (out != nullptr) {
        const std::uint64_t time_enabled = (read_format & rf::total_time_enabled) != 0 ? words.next() : 0;
        const std::uint64_t time_running = (read_format & rf::total_time_running) != 0 ? words.next() : 0;
        out->time_enabled = time_enabled;
        out->time_running = time_running;
        out->entries.clear();
    }
    else {
        // Kept nowhere: stepped over, with the checks of reading them.
        words.skip(((read_format & rf::total_time_enabled) != 0 ? 1 : 0) + ((read_format & rf::total_time_running) != 0 ? 1 : 0));
    }
    if (group) {
        if (!has_id) {
            throw codec_exception_t(codec_error_t::invalid_read_format, context);
        }
        const std::uint64_t nr = first;
        const std::uint64_t per_entry = has_lost ? 3 : 2;
        if (out == nullptr) {
            // Nothing kept: step over the entries' words. A count whose words overflow 64 bits
            // runs out of words all the same.
            const std::uint64_t max = ~std::uint64_t{0};
            words.skip(nr > max / per_entry ? max : nr * per_entry);
            return;
        }
        // nr comes off the input: reserve no more entries than the remaining words hold.
        out->entries.reserve(static_cast<std::size_t>(std::min(nr, words.left() / per_entry)));
        for (std::uint64_t i = 0; i < nr; ++i) {
            perf_read_value_t entry;
            entry.value = words.next();
            entry.id = words.next();
            entry.lost = has_lost ? words.next() : 0;
            out->entries.push_back(entry);
        }
        return;
    }
    if (!has_id && id_required_without_group) {
        throw codec_exception_t(codec_error_t::invalid_read_format, context);
    }
    perf_read_value_t entry;
    entry.value = first;
    entry.id = has_id ? words.next() : sample_id;
    entry.lost = has_lost ? words.next() : 0;
    if (out != nullptr) {
        out->entries.push_back(entry);
    }
}

}

perf_read_values_t decode_read_format_bytes(const char* context, std::uint64_t read_format, codec::byte_cursor_t& cursor)
{
    perf_read_values_t out;
    walk_read_format(context, read_format, true, 0, raw_words_t{context, cursor}, &out);
    return out;
}

perf_read_values_t decode_read_format_packed(const char* context,
                                             std::uint64_t read_format,
                                             std::uint64_t sample_id,
                                             perf_record_cursor_t& cursor)
{
    perf_read_values_t out;
    decode_read_format_packed(context, read_format, sample_id, cursor, out);
    return out;
}

void decode_read_format_packed(const char* context,
                               std::uint64_t read_format,
                               std::uint64_t sample_id,
                               perf_record_cursor_t& cursor,
                               perf_read_values_t& out)
{
    walk_read_format(context, read_format, false, sample_id, packed_words_t{cursor}, &out);
}

void skip_read_format_packed(const char* context, std::uint64_t read_format, perf_record_cursor_t& cursor)
{
    walk_read_format(context, read_format, false, 0, packed_words_t{cursor}, nullptr);
}

}
