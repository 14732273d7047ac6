/*
 * Finds the attribute of a PERF_RECORD_READ from the id fields at its end, then walks the body
 * from its front. The id pass runs on a copy of the cursor, because the read_format that shapes
 * the body is known only once the attribute is.
 */
#include "data-source/perf/codec/read_record_decoder.hpp"

#include "core/codec_error.hpp"
#include "data-source/perf/codec/perf_record_cursor.hpp"
#include "data-source/perf/codec/read_format_decoder.hpp"
#include "data-source/perf/types.hpp"

#include <bit>

namespace corvane::ds::perf {
namespace {

/// Trailer words an attribute's sample_type implies.
std::uint64_t trailer_words(std::uint64_t sample_type)
{
    using st = perf_sample_type_t;
    return static_cast<std::uint64_t>(
        std::popcount(sample_type & (st::tid | st::time | st::id | st::stream_id | st::cpu | st::identifier)));
}

}

std::optional<perf_sample_id_t> decode_read_record(std::uint64_t common_sample_type,
                                                   const perf_attr_table_t& attributes,
                                                   perf_record_cursor_t& cursor)
{
    perf_record_cursor_t trailer = cursor;
    const auto id = sample_id_extractor_t::extract(common_sample_type, attributes, trailer);
    if (id.attribute == nullptr) {
        throw codec_exception_t(codec_error_t::perf_record_no_attr_for_id,
                                "no matching attribute - cannot process PERF_RECORD_READ");
    }
    cursor.read_word();  // pid/tid
    skip_read_format_packed("perf_record_read", id.attribute->read_format, cursor);
    // The body must leave the trailer's words unread: with tid, time and cpu set that is 3 words,
    // and with fewer left the result is nullopt instead of the id.
    if (cursor.words_left() < trailer_words(id.attribute->sample_type)) {
        return std::nullopt;
    }
    return id;
}

}
