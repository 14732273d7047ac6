#pragma once

#include "analysis/model/unique_thread_id.hpp"

#include "db/codec/codec.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace corvane::analysis::db::write {

// The records of the annotation stream (key 4). Texts and images are views: a record is encoded
// at once into its stream, so the event keeps its bytes until then.

/// Tag 0; utid all ones when the annotation has no task.
struct annotation_bookmark_record_t {
    unique_thread_id_t utid = unique_thread_id_t::system_wide;
    std::uint32_t colour = 0;
    std::string_view text;
};

/// Tag 1.
struct annotation_text_record_t {
    unique_thread_id_t utid = unique_thread_id_t::idle;
    std::uint64_t source = 0;
    std::int32_t channel = 0;
    std::uint32_t colour = 0;
    std::string_view text;
};

/// Tag 2: the name of channel (source, channel), in group (source, group).
struct annotation_channel_name_record_t {
    unique_thread_id_t utid = unique_thread_id_t::idle;
    std::uint64_t source = 0;
    std::int32_t channel = 0;
    std::uint32_t group = 0;
    std::string_view name;
};

/// Tag 3: the name of group (source, group).
struct annotation_group_name_record_t {
    unique_thread_id_t utid = unique_thread_id_t::idle;
    std::uint64_t source = 0;
    std::uint32_t group = 0;
    std::string_view name;
};

/// Tag 4: an image; the event's text is not written.
struct annotation_visual_record_t {
    unique_thread_id_t utid = unique_thread_id_t::idle;
    std::span<const std::byte> image;
};

/// The alternatives in tag order.
using annotation_record_t = std::variant<annotation_bookmark_record_t,
                                         annotation_text_record_t,
                                         annotation_channel_name_record_t,
                                         annotation_group_name_record_t,
                                         annotation_visual_record_t>;

/// The largest encoded size of the record: what its stream allocates for it.
std::size_t max_annotation_record_size(const annotation_record_t& record) noexcept;

/// Writes the tag and the fields; "unexpected short write" when they do not fit.
corvane::db::codec::output_span_t write_annotation_record(corvane::db::codec::output_span_t out,
                                                           const annotation_record_t& record);

}
