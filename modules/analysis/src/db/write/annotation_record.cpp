/*
 * Serialises an annotation record as a tag, the index of its variant alternative, followed by the
 * fields of that alternative. max_annotation_record_size gives an upper limit for the encoded size
 * and write_annotation_record does the encoding; both pick their overload through std::visit. Each
 * bound overload therefore has to cover the fields its write_fields partner writes, and a new
 * field belongs in both.
 */
#include "analysis/db/write/annotation_record.hpp"

namespace corvane::analysis::db::write {
namespace {

namespace codec = corvane::db::codec;

constexpr std::size_t tag_size = codec::max_size_u8;
constexpr std::size_t u32_size = codec::max_size_32;
constexpr std::size_t u64_size = codec::max_size_64;
constexpr std::size_t length_size = codec::max_size_count;

codec::output_span_t write_utid(codec::output_span_t out, unique_thread_id_t utid)
{
    return codec::write_packed_u64(out, static_cast<std::uint64_t>(utid));
}

codec::output_span_t write_text(codec::output_span_t out, std::string_view text)
{
    return codec::write(out, text);
}

std::size_t bound(const annotation_bookmark_record_t& r) noexcept
{
    // Sums the greatest encoded size of each part plus the text itself, so the result may exceed
    // what is finally written but needs no trial encoding.
    return tag_size + u64_size + u32_size + length_size + r.text.size();
}

std::size_t bound(const annotation_text_record_t& r) noexcept
{
    // The two 64-bit parts are the utid and the source, the two 32-bit ones the channel and the
    // colour.
    return tag_size + u64_size + u64_size + u32_size + u32_size + length_size + r.text.size();
}

std::size_t bound(const annotation_channel_name_record_t& r) noexcept
{
    return tag_size + u64_size + u64_size + u32_size + u32_size + length_size + r.name.size();
}

std::size_t bound(const annotation_group_name_record_t& r) noexcept
{
    return tag_size + u64_size + u64_size + u32_size + length_size + r.name.size();
}

std::size_t bound(const annotation_visual_record_t& r) noexcept
{
    return tag_size + u64_size + length_size + r.image.size();
}

codec::output_span_t write_fields(codec::output_span_t out, const annotation_bookmark_record_t& r)
{
    out = write_utid(out, r.utid);
    out = codec::write_packed_u32(out, r.colour);
    return write_text(out, r.text);
}

codec::output_span_t write_fields(codec::output_span_t out, const annotation_text_record_t& r)
{
    out = write_utid(out, r.utid);
    out = codec::write_packed_u64(out, r.source);
    // The channel goes through plain codec::write, unlike the packed numbers around it, and a
    // reader has to make the same distinction.
    out = codec::write(out, r.channel);
    out = codec::write_packed_u32(out, r.colour);
    return write_text(out, r.text);
}

codec::output_span_t write_fields(codec::output_span_t out, const annotation_channel_name_record_t& r)
{
    out = write_utid(out, r.utid);
    out = codec::write_packed_u64(out, r.source);
    out = codec::write(out, r.channel);
    out = codec::write_packed_u32(out, r.group);
    return write_text(out, r.name);
}

codec::output_span_t write_fields(codec::output_span_t out, const annotation_group_name_record_t& r)
{
    out = write_utid(out, r.utid);
    out = codec::write_packed_u64(out, r.source);
    out = codec::write_packed_u32(out, r.group);
    return write_text(out, r.name);
}

codec::output_span_t write_fields(codec::output_span_t out, const annotation_visual_record_t& r)
{
    out = write_utid(out, r.utid);
    return codec::write(out, r.image);
}

}

std::size_t max_annotation_record_size(const annotation_record_t& record) noexcept
{
    return std::visit([](const auto& r) { return bound(r); }, record);
}

codec::output_span_t write_annotation_record(codec::output_span_t out, const annotation_record_t& record)
{
    // The tag is the position in the variant, so reordering the alternatives of
    // annotation_record_t changes the meaning of records already stored.
    out = codec::write(out, static_cast<std::uint8_t>(record.index()));
    // The lambda copies out after the tag has been written, so the fields land directly behind it.
    return std::visit([out](const auto& r) { return write_fields(out, r); }, record);
}

}
