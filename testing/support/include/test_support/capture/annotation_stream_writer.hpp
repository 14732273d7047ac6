#pragma once

#include "test_support/capture/byte_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::test {

/// The body of one annotation message, field by field in the channel's encodings.
class annotation_body_t {
public:
    /// A signed LEB128 number in its shortest form.
    annotation_body_t& sleb(std::int64_t value);
    /// An ARGB colour as its four bytes red, green, blue, alpha.
    annotation_body_t& colour(std::uint32_t argb);
    /// The text and its terminating 0 byte.
    annotation_body_t& cstring(std::string_view text);
    /// The text as it is, for the last field of a body.
    annotation_body_t& rest(std::string_view text);
    /// Ten bytes that all have the continuation bit set: a number too long for 64 bits.
    annotation_body_t& overlong_sleb();
    annotation_body_t& raw(std::string_view bytes);

    const std::string& bytes() const noexcept { return bytes_.data(); }

private:
    byte_writer_t bytes_;
};

/// A counter definition (message type 8). The codes are written as given, so a test can send
/// codes without a meaning; `activity_count` writes another count than there are activities.
struct annotation_counter_t {
    std::uint32_t key = 0;
    std::int64_t class_code = 0;
    std::int64_t display_code = 0;
    std::int64_t divisor = 0;
    std::int64_t composition_code = 0;
    std::int64_t rendering_code = 0;
    bool average_selection = false;
    bool percentage = false;
    std::uint32_t colour = 0;
    std::vector<std::pair<std::string, std::uint32_t>> activities;
    std::optional<std::int64_t> activity_count;
    std::string title;
    std::string name;
    std::string units;
    std::string description;
};

/// A timeline job (message type 12); `dependency_count` writes another count than there are
/// further dependencies.
struct annotation_job_t {
    std::uint32_t view_uid = 0;
    std::uint32_t job_uid = 0;
    std::uint32_t track_uid = 0;
    std::uint64_t start = 0;
    std::int64_t duration = 0;
    std::uint32_t colour = 0;
    std::uint32_t dependency = 0xFFFFFFFF;
    std::vector<std::uint32_t> dependencies;
    std::optional<std::int64_t> dependency_count;
    std::string name;
};

/// Writes an annotation channel's bytes (after its "ANNOTATE n" line): the header of the version,
/// then messages {type byte, u32 little-endian body length, body}. Times are nanoseconds of the
/// perf_clockid clock. `message` writes any type byte, any body and any length, for streams that
/// break the rules. `bytes` is what was written since the last `take`, which hands it out, so that
/// a long stream can be cut into frames as it grows.
class annotation_stream_writer_t {
public:
    /// Versions 3 and above write the ninth header byte, as `ninth_byte`.
    annotation_stream_writer_t(std::uint8_t version, std::uint32_t thread_id, std::uint32_t process_id,
                               std::uint8_t ninth_byte = 0);

    annotation_stream_writer_t& text(std::uint64_t t, std::uint32_t channel, std::string_view text);
    annotation_stream_writer_t& text(std::uint64_t t, std::uint32_t channel, std::uint32_t colour, std::string_view text);
    annotation_stream_writer_t& channel_name(std::uint64_t t, std::uint32_t group, std::uint32_t channel,
                                             std::string_view name);
    annotation_stream_writer_t& group_name(std::uint64_t t, std::uint32_t group, std::string_view name);
    annotation_stream_writer_t& image(std::uint64_t t, std::string_view text, std::string_view image);
    annotation_stream_writer_t& bookmark(std::uint64_t t, std::string_view text);
    annotation_stream_writer_t& bookmark(std::uint64_t t, std::uint32_t colour, std::string_view text);
    annotation_stream_writer_t& counter(const annotation_counter_t& counter);
    annotation_stream_writer_t& counter_value(std::uint64_t t, std::uint32_t key, std::int64_t value);
    annotation_stream_writer_t& activity(std::uint64_t t, std::uint32_t key, std::uint32_t activity,
                                         std::uint32_t thread_id);
    annotation_stream_writer_t& track(std::uint32_t view_uid, std::uint32_t track_uid, std::uint32_t parent_track_uid,
                                      std::string_view name);
    annotation_stream_writer_t& job(const annotation_job_t& job);
    annotation_stream_writer_t& view(std::uint32_t view_uid, std::string_view name);
    annotation_stream_writer_t& job_start(std::uint32_t view_uid, std::uint32_t job_uid, std::uint32_t track_uid,
                                          std::uint64_t t, std::uint32_t colour, std::string_view name);
    annotation_stream_writer_t& job_dependencies(std::uint32_t view_uid, std::uint32_t job_uid, std::uint64_t t,
                                                 std::uint32_t dependency, const std::vector<std::uint32_t>& dependencies);
    annotation_stream_writer_t& job_stop(std::uint32_t view_uid, std::uint32_t job_uid, std::uint64_t t);

    /// The type byte, the length (the body's unless given) and the body.
    annotation_stream_writer_t& message(std::uint8_t type, const annotation_body_t& body,
                                        std::optional<std::uint32_t> declared_length = std::nullopt);
    annotation_stream_writer_t& raw(std::string_view bytes);

    const std::string& bytes() const noexcept { return bytes_; }
    std::string take();

private:
    std::string bytes_;
};

}
