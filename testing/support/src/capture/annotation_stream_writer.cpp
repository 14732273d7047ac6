/*
 * Encodes annotation messages into one growing byte string. The constructor lays down the stream
 * header, then the typed methods fill an annotation_body_t and hand it to message, which puts a
 * type byte and a length in front. Field order inside a body is the wire format, so the calls in a
 * chain must not be reordered. Integers are packed, while text either ends in a zero byte or runs
 * to the end of the message. Overrides for counts and lengths, and the raw methods, allow streams
 * that contradict themselves.
 */
#include "test_support/capture/annotation_stream_writer.hpp"

#include <utility>

namespace corvane::test {

annotation_body_t& annotation_body_t::sleb(std::int64_t value)
{
    bytes_.packed(value);
    return *this;
}

// Alpha is moved from the front to the back: 0xFF112233 is written as 11 22 33 FF.
annotation_body_t& annotation_body_t::colour(std::uint32_t argb)
{
    bytes_.byte(static_cast<std::uint8_t>(argb >> 16))
        .byte(static_cast<std::uint8_t>(argb >> 8))
        .byte(static_cast<std::uint8_t>(argb))
        .byte(static_cast<std::uint8_t>(argb >> 24));
    return *this;
}

annotation_body_t& annotation_body_t::cstring(std::string_view text)
{
    bytes_.nul_text(text);
    return *this;
}

// No terminator or length is written, so the text ends where the message ends. It has to be the
// last field of a body.
annotation_body_t& annotation_body_t::rest(std::string_view text)
{
    bytes_.bytes(text);
    return *this;
}

// Ten bytes with the top bit set, which in LEB128 means that more bytes follow, so the number does
// not end within them.
annotation_body_t& annotation_body_t::overlong_sleb()
{
    bytes_.bytes(std::string(10, '\x80'));
    return *this;
}

annotation_body_t& annotation_body_t::raw(std::string_view bytes)
{
    bytes_.bytes(bytes);
    return *this;
}

// The header is 8 bytes before version 3 and 9 from then on. The version itself is not written
// here; it has to agree with the one in the channel's first line.
annotation_stream_writer_t::annotation_stream_writer_t(std::uint8_t version, std::uint32_t thread_id,
                                                       std::uint32_t process_id, std::uint8_t ninth_byte)
{
    byte_writer_t header;
    header.u32_le(thread_id).u32_le(process_id);
    if (version >= 3) {
        header.byte(ninth_byte);
    }
    bytes_ = header.data();
}

annotation_stream_writer_t& annotation_stream_writer_t::text(std::uint64_t t, std::uint32_t channel,
                                                             std::string_view text)
{
    return message(1, annotation_body_t().sleb(static_cast<std::int64_t>(t)).sleb(channel).rest(text));
}

annotation_stream_writer_t& annotation_stream_writer_t::text(std::uint64_t t, std::uint32_t channel,
                                                             std::uint32_t colour, std::string_view text)
{
    // The coloured form has its own message type, since a reader could not otherwise tell four
    // colour bytes from the start of the text.
    return message(2, annotation_body_t().sleb(static_cast<std::int64_t>(t)).sleb(channel).colour(colour).rest(text));
}

annotation_stream_writer_t& annotation_stream_writer_t::channel_name(std::uint64_t t, std::uint32_t group,
                                                                     std::uint32_t channel, std::string_view name)
{
    return message(3, annotation_body_t().sleb(static_cast<std::int64_t>(t)).sleb(group).sleb(channel).rest(name));
}

annotation_stream_writer_t& annotation_stream_writer_t::group_name(std::uint64_t t, std::uint32_t group,
                                                                   std::string_view name)
{
    return message(4, annotation_body_t().sleb(static_cast<std::int64_t>(t)).sleb(group).rest(name));
}

annotation_stream_writer_t& annotation_stream_writer_t::image(std::uint64_t t, std::string_view text,
                                                              std::string_view image)
{
    // The text is terminated here because the image follows it. The image takes the rest of the
    // message, so it may itself contain zero bytes.
    return message(5, annotation_body_t().sleb(static_cast<std::int64_t>(t)).cstring(text).raw(image));
}

annotation_stream_writer_t& annotation_stream_writer_t::bookmark(std::uint64_t t, std::string_view text)
{
    return message(6, annotation_body_t().sleb(static_cast<std::int64_t>(t)).rest(text));
}

annotation_stream_writer_t& annotation_stream_writer_t::bookmark(std::uint64_t t, std::uint32_t colour,
                                                                 std::string_view text)
{
    return message(7, annotation_body_t().sleb(static_cast<std::int64_t>(t)).colour(colour).rest(text));
}

// Writes the fixed fields, then the activities, then the texts. The literal zeros hold positions
// in the layout, so dropping one would shift the fields after it.
annotation_stream_writer_t& annotation_stream_writer_t::counter(const annotation_counter_t& c)
{
    annotation_body_t body;
    body.sleb(c.key)
        .sleb(0)
        .sleb(c.class_code)
        .sleb(c.display_code)
        .sleb(c.divisor)
        .sleb(c.composition_code)
        .sleb(c.rendering_code)
        .sleb(c.average_selection ? 1 : 0)
        .sleb(0)
        .sleb(c.percentage ? 1 : 0)
        .sleb(c.activity_count.value_or(static_cast<std::int64_t>(c.activities.size())))
        .sleb(0)
        .colour(c.colour);
    for (const auto& [name, colour] : c.activities) {
        body.cstring(name).colour(colour);
    }
    // Three terminated texts come first, and the description closes the message without a
    // terminator.
    body.cstring(c.title).cstring(c.name).cstring(c.units).rest(c.description);
    return message(8, body);
}

annotation_stream_writer_t& annotation_stream_writer_t::counter_value(std::uint64_t t, std::uint32_t key,
                                                                      std::int64_t value)
{
    // The zero between time and key fills a field of its own, as it does in the activity message.
    return message(9, annotation_body_t().sleb(static_cast<std::int64_t>(t)).sleb(0).sleb(key).sleb(value));
}

annotation_stream_writer_t& annotation_stream_writer_t::activity(std::uint64_t t, std::uint32_t key,
                                                                 std::uint32_t activity, std::uint32_t thread_id)
{
    return message(10,
                   annotation_body_t().sleb(static_cast<std::int64_t>(t)).sleb(0).sleb(key).sleb(activity).sleb(thread_id));
}

annotation_stream_writer_t& annotation_stream_writer_t::track(std::uint32_t view_uid, std::uint32_t track_uid,
                                                              std::uint32_t parent_track_uid, std::string_view name)
{
    return message(11, annotation_body_t().sleb(view_uid).sleb(track_uid).sleb(parent_track_uid).rest(name));
}

// Describes a whole job in one message, with start and duration. The separate start, dependencies
// and stop messages can describe one in steps instead.
annotation_stream_writer_t& annotation_stream_writer_t::job(const annotation_job_t& j)
{
    annotation_body_t body;
    body.sleb(j.view_uid)
        .sleb(j.job_uid)
        .sleb(j.track_uid)
        .sleb(static_cast<std::int64_t>(j.start))
        .sleb(j.duration)
        .colour(j.colour)
        .sleb(j.dependency)
        .sleb(j.dependency_count.value_or(static_cast<std::int64_t>(j.dependencies.size())));
    for (const std::uint32_t uid : j.dependencies) {
        body.sleb(uid);
    }
    body.rest(j.name);
    return message(12, body);
}

annotation_stream_writer_t& annotation_stream_writer_t::view(std::uint32_t view_uid, std::string_view name)
{
    return message(13, annotation_body_t().sleb(view_uid).rest(name));
}

// Carries no duration. The end comes from a job_stop with the same view and job uid.
annotation_stream_writer_t& annotation_stream_writer_t::job_start(std::uint32_t view_uid, std::uint32_t job_uid,
                                                                  std::uint32_t track_uid, std::uint64_t t,
                                                                  std::uint32_t colour, std::string_view name)
{
    return message(14, annotation_body_t()
                           .sleb(view_uid)
                           .sleb(job_uid)
                           .sleb(track_uid)
                           .sleb(static_cast<std::int64_t>(t))
                           .colour(colour)
                           .rest(name));
}

// Here the count is taken from the list, with no override. An empty list writes a count of 0 and
// no uids.
annotation_stream_writer_t& annotation_stream_writer_t::job_dependencies(std::uint32_t view_uid, std::uint32_t job_uid,
                                                                         std::uint64_t t, std::uint32_t dependency,
                                                                         const std::vector<std::uint32_t>& dependencies)
{
    annotation_body_t body;
    body.sleb(view_uid)
        .sleb(job_uid)
        .sleb(static_cast<std::int64_t>(t))
        .sleb(dependency)
        .sleb(static_cast<std::int64_t>(dependencies.size()));
    for (const std::uint32_t uid : dependencies) {
        body.sleb(uid);
    }
    return message(15, body);
}

annotation_stream_writer_t& annotation_stream_writer_t::job_stop(std::uint32_t view_uid, std::uint32_t job_uid,
                                                                 std::uint64_t t)
{
    return message(16, annotation_body_t().sleb(view_uid).sleb(job_uid).sleb(static_cast<std::int64_t>(t)));
}

// The length covers the body and not the five bytes in front of it: a six-byte body of type 1
// becomes 01 06 00 00 00 and then the six bytes. A declared_length changes just the length word;
// the body is still written in full, so a reader following that word lands elsewhere.
annotation_stream_writer_t& annotation_stream_writer_t::message(std::uint8_t type, const annotation_body_t& body,
                                                                std::optional<std::uint32_t> declared_length)
{
    byte_writer_t head;
    head.byte(type).u32_le(declared_length.value_or(static_cast<std::uint32_t>(body.bytes().size())));
    bytes_ += head.data();
    bytes_ += body.bytes();
    return *this;
}

// Appends with no type or length in front, so the bytes sit directly between messages.
annotation_stream_writer_t& annotation_stream_writer_t::raw(std::string_view bytes)
{
    bytes_ += bytes;
    return *this;
}

// Hands over the bytes and leaves the writer empty. The stream header goes with them, so messages
// added afterwards would start a string without one.
std::string annotation_stream_writer_t::take()
{
    return std::exchange(bytes_, {});
}

}
