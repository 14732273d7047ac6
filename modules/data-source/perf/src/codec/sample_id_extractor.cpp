/*
 * Reads the id fields that a record carries in its last words. The common sample type says where
 * the id sits, the id selects the attribute, and the attribute's own sample type then says which
 * fields to take, last one first. The two types must agree on where the id lies, so a mismatch
 * throws before any field is taken.
 */
#include "data-source/perf/codec/sample_id_extractor.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "data-source/perf/codec/perf_record_cursor.hpp"
#include "data-source/perf/types.hpp"

#include <array>

namespace corvane::ds::perf {
namespace {

using st = perf_sample_type_t;

// One word each for tid, time, id, stream_id, cpu and identifier.
constexpr std::size_t max_trailer_words = 6;

/// An attribute found through a trailer must place its id fields as the first attribute did.
bool trailer_matches_common(std::uint64_t s, std::uint64_t c)
{
    const std::uint64_t e = s ^ c;
    // With identifier on both sides the id is the last word, whatever else differs.
    if ((s & st::identifier) != 0 && (c & st::identifier) != 0) {
        return true;
    }
    // cpu and stream_id sit between the id and the end, so they must agree too; a difference in
    // tid or time moves nothing behind the id.
    if ((s & st::id) != 0 && (e & (st::id | st::cpu | st::stream_id)) == 0) {
        return true;
    }
    return (e & st::id_bits) == 0;
}

}

perf_sample_id_t sample_id_extractor_t::extract(std::uint64_t common_sample_type,
                                                const perf_attr_table_t& attributes,
                                                perf_record_cursor_t& cursor)
{
    // Of a 10-word record the first 4 are skipped, which also keeps the loop below within the
    // array.
    if (cursor.words_left() > max_trailer_words) {
        cursor.skip_words(cursor.words_left() - max_trailer_words);
    }
    std::array<std::uint64_t, max_trailer_words> words{};
    std::size_t n = 0;
    while (cursor.has_words()) {
        words[n++] = cursor.read_word();
    }

    const std::uint64_t c = common_sample_type;
    const bool ids_used = (c & (st::id | st::identifier)) != 0;
    if (n == 0 && ids_used) {
        throw codec_exception_t(codec_error_t::perf_record_no_id, "could not read sample_id");
    }
    std::uint64_t id = 0;
    if ((c & st::identifier) != 0) {
        id = words[n - 1];
    }
    else if ((c & st::id) != 0) {
        // The id's place counted from the end: with cpu and stream_id both set k is 3, so of 6
        // words the id is words[3].
        const std::size_t k = 1 + ((c & st::cpu) != 0 ? 1 : 0) + ((c & st::stream_id) != 0 ? 1 : 0);
        if (n < k) {
            throw codec_exception_t(codec_error_t::perf_record_no_id, "could not read sample_id");
        }
        id = words[n - k];
    }

    const perf_event_attr_t* attribute = attributes.find_attribute_by_id(id);
    if (attribute == nullptr) {
        // Id 0 without an attribute is not an error when the common type carries ids: the caller
        // gets an empty result and has to test its attribute.
        if (ids_used && id == 0) {
            return {};
        }
        throw codec_exception_t(codec_error_t::perf_record_no_attr_for_id, "no matching attribute");
    }
    const std::uint64_t s = attribute->sample_type;
    if (!trailer_matches_common(s, c)) {
        throw codec_exception_t(codec_error_t::invalid_perf_event_attr,
                                "combination doesn't match common_sample_type");
    }

    // Fields from the end of the trailer, in the reverse of the kernel's order.
    std::size_t next = n;
    // Running out here means the attribute asks for more fields than the record holds.
    const auto take = [&]() {
        if (next == 0) {
            throw codec_exception_t(codec_error_t::input_too_short, "could not read sample_id field");
        }
        return words[--next];
    };
    perf_sample_id_t out;
    out.id = id;
    out.attribute = attribute;
    std::uint64_t sample_identifier = 0;
    std::uint64_t sample_id = 0;
    if ((s & st::identifier) != 0) {
        sample_identifier = take();
    }
    if ((s & st::cpu) != 0) {
        out.cpu = static_cast<std::uint32_t>(take());
    }
    if ((s & st::stream_id) != 0) {
        out.stream_id = take();
    }
    if ((s & st::id) != 0) {
        sample_id = take();
    }
    if ((s & st::time) != 0) {
        out.time = take();
    }
    if ((s & st::tid) != 0) {
        out.tid_word = take();
    }
    // An id word taken from the trailer must repeat the id used for the lookup. 0 passes, since it
    // also stands for a field the attribute lacks.
    CORVANE_CHECK((perf_event_id_t(sample_identifier) == id) || (sample_identifier == 0));
    CORVANE_CHECK((perf_event_id_t(sample_id) == id) || (sample_id == 0));
    return out;
}

}
