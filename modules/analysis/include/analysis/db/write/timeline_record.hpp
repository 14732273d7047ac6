#pragma once

#include "db/codec/codec.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace corvane::analysis::db::write {

// The records of the timeline streams (key 6). Texts and lists are views: a record is encoded at
// once into its stream, so the event keeps its bytes until then.

/// Tag 0; the process utid is all ones when the view has no process.
struct timeline_view_definition_record_t {
    std::uint32_t view_uid = 0;
    std::uint64_t process_utid = 0;
    std::string_view name;
};

/// Tag 1.
struct timeline_track_definition_record_t {
    std::uint32_t track_uid = 0;
    std::uint32_t parent_track_uid = 0;
    std::string_view name;
};

/// Tag 2: a job with its duration, written at its start.
struct timeline_job_record_t {
    std::uint32_t job_uid = 0;
    std::uint32_t track_uid = 0;
    std::int64_t duration = 0;
    std::uint32_t colour = 0;
    std::uint32_t value = 0;
    std::span<const std::uint32_t> dependencies;
    std::string_view name;
    std::string_view label;
};

/// Tag 3.
struct timeline_job_start_record_t {
    std::uint32_t job_uid = 0;
    std::uint32_t track_uid = 0;
    std::uint32_t colour = 0;
    std::string_view name;
    std::string_view label;
};

/// Tag 4.
struct timeline_job_stop_record_t {
    std::uint32_t job_uid = 0;
};

/// Tag 5.
struct timeline_job_dependencies_record_t {
    std::uint32_t job_uid = 0;
    std::uint32_t value = 0;
    std::span<const std::uint32_t> dependencies;
};

/// The alternatives in tag order.
using timeline_record_t = std::variant<timeline_view_definition_record_t,
                                       timeline_track_definition_record_t,
                                       timeline_job_record_t,
                                       timeline_job_start_record_t,
                                       timeline_job_stop_record_t,
                                       timeline_job_dependencies_record_t>;

/// The largest encoded size of the record: what its stream allocates for it.
std::size_t max_timeline_record_size(const timeline_record_t& record) noexcept;

/// Writes the tag and the fields; "unexpected short write" when they do not fit.
corvane::db::codec::output_span_t encode_timeline_record(corvane::db::codec::output_span_t out,
                                                          const timeline_record_t& record);

}
