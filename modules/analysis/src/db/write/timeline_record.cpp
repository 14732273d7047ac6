/*
 * Serialises one timeline record into a span the caller supplies: a tag byte, then the fields of
 * the record's type in a fixed order. max_timeline_record_size gives the room a record may need
 * and encode_timeline_record writes it, so the size is asked for first. Both use std::visit to
 * pick the overload for the type held, bound for the size and write_fields for the bytes. The two
 * overloads of a type have to list the same fields: one written but not counted could overrun a
 * buffer sized by the bound.
 */
#include "analysis/db/write/timeline_record.hpp"

namespace corvane::analysis::db::write {
namespace {

namespace codec = corvane::db::codec;
using codec::max_size_32;
using codec::max_size_64;
using codec::max_size_count;
using codec::max_size_u8;

// Counts the length that write_list puts first and the widest form of each value: three values
// take at most max_size_count + 3 * max_size_32.
std::size_t list_bound(std::span<const std::uint32_t> values) noexcept
{
    return max_size_count + max_size_32 * values.size();
}

// The leading max_size_u8, here and in the other overloads, pays for the tag byte that
// encode_timeline_record writes ahead of the fields. A string costs max_size_count for its length
// plus its own bytes.
std::size_t bound(const timeline_view_definition_record_t& r) noexcept
{
    return max_size_u8 + max_size_32 + max_size_64 + max_size_count + r.name.size();
}

std::size_t bound(const timeline_track_definition_record_t& r) noexcept
{
    return max_size_u8 + max_size_32 + max_size_32 + max_size_count + r.name.size();
}

// The terms stand in the order write_fields uses, so the two can be compared side by side;
// duration is the one field counted at 64 bits.
std::size_t bound(const timeline_job_record_t& r) noexcept
{
    return max_size_u8 + max_size_32 + max_size_32 + max_size_64 + max_size_32 + max_size_32 + list_bound(r.dependencies)
           + max_size_count + r.name.size() + max_size_count + r.label.size();
}

std::size_t bound(const timeline_job_start_record_t& r) noexcept
{
    return max_size_u8 + max_size_32 + max_size_32 + max_size_32 + max_size_count + r.name.size() + max_size_count
           + r.label.size();
}

std::size_t bound(const timeline_job_stop_record_t&) noexcept
{
    return max_size_u8 + max_size_32;
}

std::size_t bound(const timeline_job_dependencies_record_t& r) noexcept
{
    return max_size_u8 + max_size_32 + max_size_32 + list_bound(r.dependencies);
}

// The count goes first because nothing marks the end of the list; an empty list is just a count of
// 0.
codec::output_span_t write_list(codec::output_span_t out, std::span<const std::uint32_t> values)
{
    out = codec::write_size(out, values.size());
    for (const std::uint32_t value : values) {
        out = codec::write_packed_u32(out, value);
    }
    return out;
}

// Fields carry no names or separators, so their order is the format: swapping two lines here or in
// the other overloads changes what existing data mean.
codec::output_span_t write_fields(codec::output_span_t out, const timeline_view_definition_record_t& r)
{
    out = codec::write_packed_u32(out, r.view_uid);
    out = codec::write_packed_u64(out, r.process_utid);
    return codec::write(out, r.name);
}

codec::output_span_t write_fields(codec::output_span_t out, const timeline_track_definition_record_t& r)
{
    out = codec::write_packed_u32(out, r.track_uid);
    out = codec::write_packed_u32(out, r.parent_track_uid);
    return codec::write(out, r.name);
}

codec::output_span_t write_fields(codec::output_span_t out, const timeline_job_record_t& r)
{
    out = codec::write_packed_u32(out, r.job_uid);
    out = codec::write_packed_u32(out, r.track_uid);
    out = codec::write(out, r.duration);
    out = codec::write_packed_u32(out, r.colour);
    out = codec::write_packed_u32(out, r.value);
    out = write_list(out, r.dependencies);
    out = codec::write(out, r.name);
    return codec::write(out, r.label);
}

codec::output_span_t write_fields(codec::output_span_t out, const timeline_job_start_record_t& r)
{
    out = codec::write_packed_u32(out, r.job_uid);
    out = codec::write_packed_u32(out, r.track_uid);
    out = codec::write_packed_u32(out, r.colour);
    out = codec::write(out, r.name);
    return codec::write(out, r.label);
}

codec::output_span_t write_fields(codec::output_span_t out, const timeline_job_stop_record_t& r)
{
    return codec::write_packed_u32(out, r.job_uid);
}

codec::output_span_t write_fields(codec::output_span_t out, const timeline_job_dependencies_record_t& r)
{
    out = codec::write_packed_u32(out, r.job_uid);
    out = codec::write_packed_u32(out, r.value);
    return write_list(out, r.dependencies);
}

}

// Marked noexcept, so a record left valueless by an exception, on which std::visit throws, would
// end the process here.
std::size_t max_timeline_record_size(const timeline_record_t& record) noexcept
{
    return std::visit([](const auto& r) { return bound(r); }, record);
}

codec::output_span_t encode_timeline_record(codec::output_span_t out, const timeline_record_t& record)
{
    // The tag is the position of the type in the variant: moving or inserting an alternative
    // renumbers the ones behind it.
    out = codec::write(out, static_cast<std::uint8_t>(record.index()));
    // The lambda copies out after the tag was written, so the fields start right behind it.
    return std::visit([out](const auto& r) { return write_fields(out, r); }, record);
}

}
