/*
 * Decodes an annotation channel, which arrives in frames cut at arbitrary places, into text,
 * counter and cam events. A state machine takes the header once, then repeats type byte, four
 * length bytes and body, keeping its state between frames. The same code runs in two passes: the
 * first records time bounds and the offsets where the stream may be cut, the second pushes events
 * and stores counter definitions. Both passes read the same fields in the same order, so malformed
 * data fails alike in each. An invalid type byte stops the decoder for good.
 */
#include "zqcformat/external/estate_annotate.hpp"

#include "core/assertion_failure.hpp"
#include "core/base_counter.hpp"
#include "zqcformat/events/annotation_events.hpp"
#include "zqcformat/events/cam_events.hpp"
#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/external/annotation_reader.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace corvane::zqcformat::external {
namespace {

using pass_two::task_id_t;
using state::clock_source_t;
using state::timestamp_tuple_t;

/// The colour of texts and bookmarks that name none.
constexpr std::uint32_t default_colour = 0xFFD0D0D0;
/// Annotation channels are source 1 of the text events; kernel annotations are 0.
constexpr std::uint64_t annotation_source = 1;
// The type byte is checked against this limit, so raising it needs a matching case in
// decode_message(), which otherwise fails on the new type.
constexpr std::uint8_t highest_type = 16;

// States 0 to 3 collect the thread id and 4 to 7 the process id, one byte each. State 8 skips a
// byte, 9 awaits a type, 10 to 13 collect the length, 14 the body, and 15 is final. The code
// compares and subtracts these numbers, so their order and spacing matter.
constexpr auto ignored_byte = 8u;
constexpr auto type_state = 9u;
constexpr auto first_length_state = 10u;
constexpr auto body_state = 14u;
constexpr auto stopped_state = 15u;

// Message times are put on this clock in both passes, so bounds and events agree.
timestamp_tuple_t channel_time(std::uint64_t raw) noexcept
{
    return {clock_source_t::perf_clockid, raw};
}

/// The capture time of a message time; pass two only.
template <class Sink>
state::delta_timestamp_t map_time(const Sink& sink, std::uint64_t time)
{
    return sink.map(channel_time(time));
}

/// Reads count uids into `uids` when given. A count larger than the body can hold reserves no
/// more than the body has bytes (each uid takes one at least) and fails when the body ends.
void read_uids(annotation_reader_t& reader, std::uint32_t count, std::vector<std::uint32_t>* uids)
{
    if (uids != nullptr) {
        uids->reserve(std::min<std::size_t>(count, reader.remaining()));
    }
    // The uids are read even when nobody keeps them: the name that follows them starts where the
    // last one ends, and pass one must meet the same errors as pass two.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t uid = reader.read_sleb128();
        if (uids != nullptr) {
            uids->push_back(uid);
        }
    }
}

// Codes without a case, 0 and 1 among them, fall back to delta, so an unknown class never rejects
// the definition. The three functions below treat their codes the same way.
counter_class_t counter_class_of(std::uint32_t code) noexcept
{
    switch (code) {
        case 2: return counter_class_t::absolute;
        case 3: return counter_class_t::activity;
        case 4: return counter_class_t::incident;
        default: return counter_class_t::delta;
    }
}

// Code 2 has no case and so reads as accumulate, like any unknown code.
counter_display_t counter_display_of(std::uint32_t code) noexcept
{
    switch (code) {
        case 1: return counter_display_t::average;
        case 3: return counter_display_t::hertz;
        case 4: return counter_display_t::maximum;
        case 5: return counter_display_t::minimum;
        default: return counter_display_t::accumulate;
    }
}

series_composition_t series_composition_of(std::uint32_t code) noexcept
{
    switch (code) {
        case 2: return series_composition_t::overlay;
        case 3: return series_composition_t::log10;
        default: return series_composition_t::stacked;
    }
}

graph_rendering_type_t graph_rendering_of(std::uint32_t code) noexcept
{
    switch (code) {
        case 2: return graph_rendering_type_t::line;
        case 3: return graph_rendering_type_t::bar;
        default: return graph_rendering_type_t::filled;
    }
}

/// The counter a type 8 message defines, with its key. Activities are kept only when asked for,
/// as pass one reads the message for its faults alone.
std::pair<std::uint32_t, base_counter_t> read_counter_definition(annotation_reader_t& r, bool keep)
{
    base_counter_t counter;
    const std::uint32_t key = r.read_sleb128();
    // The results of this read and of two further ones are dropped, but the reads must stay: each
    // moves the cursor to the next field.
    r.read_sleb128();
    counter.counter_class = counter_class_of(r.read_sleb128());
    counter.counter_display = counter_display_of(r.read_sleb128());
    const std::uint32_t divisor = r.read_sleb128();
    // The stream sends a divisor and the counter wants a factor: 1000 becomes 0.001. Both 0 and 1
    // give 1.0, which also keeps a zero from being divided by.
    counter.multiplier = divisor <= 1 ? 1.0 : 1.0 / static_cast<double>(divisor);
    counter.series_composition = series_composition_of(r.read_sleb128());
    counter.graph_rendering_type = graph_rendering_of(r.read_sleb128());
    counter.average_selection = r.read_sleb128() != 0;
    r.read_sleb128();
    counter.percentage = r.read_sleb128() != 0;
    const std::uint32_t activity_count = r.read_sleb128();
    r.read_sleb128();
    counter.colour = r.read_colour();
    if (keep) {
        // Each activity takes its colour's four bytes at least.
        counter.activities.reserve(std::min<std::size_t>(activity_count, r.remaining() / 4));
    }
    // The loop runs in both passes, since the title begins only after the last activity. A count
    // too large for the body ends in the colour read, which throws once fewer than four bytes are
    // left.
    for (std::uint32_t i = 0; i < activity_count; ++i) {
        const std::string_view name = r.read_cstring();
        const std::uint32_t colour = r.read_colour();
        if (keep) {
            counter.activities.push_back({std::string(name), static_cast<std::int32_t>(colour)});
        }
    }
    // Three zero-terminated texts come first. The description takes all that remains, so it has to
    // be read last.
    counter.title = r.read_cstring();
    counter.name = r.read_cstring();
    counter.units = r.read_cstring();
    counter.description = r.read_rest();
    counter.device_type = {basic_device_type_t::system_wide, {}};
    counter.is_process_counter = is_process_counter_t::yes;
    return {key, std::move(counter)};
}

}

// Gives the version the constructors below accept, 1 to 5, or nothing for a protocol that is not
// an annotate one.
std::optional<std::uint8_t> annotate_version_of(state::external_protocol_t protocol) noexcept
{
    switch (protocol) {
        case state::external_protocol_t::annotate_v1: return 1;
        case state::external_protocol_t::annotate_v2: return 2;
        case state::external_protocol_t::annotate_v3: return 3;
        case state::external_protocol_t::annotate_v4: return 4;
        case state::external_protocol_t::annotate_v5: return 5;
        default: return std::nullopt;
    }
}

// Pass one takes no services, so code that touches services_ must stay inside the pass two
// branches.
template <class Sink>
estate_annotate_t<Sink>::estate_annotate_t(std::uint8_t version, Sink& sink)
    requires std::is_same_v<Sink, pass_one_sink_t>
    : version_(version), sink_(sink)
{
    CORVANE_CHECK(version >= 1 && version <= 5);
}

// Only the address of the services is kept, so they must outlive this object.
template <class Sink>
estate_annotate_t<Sink>::estate_annotate_t(std::uint8_t version, Sink& sink, trace_channel_services_t& services)
    requires std::is_same_v<Sink, pass_two_sink_t>
    : version_(version), sink_(sink), services_(&services)
{
    CORVANE_CHECK(version >= 1 && version <= 5);
}

// Takes one frame of any length, down to a single byte. Whatever a frame leaves unfinished stays
// in state_, type_, remaining_ and buffer_ for the next call, so the frames of a channel must come
// in order. Each branch moves on by at least one byte or returns, so the loop ends.
template <class Sink>
void estate_annotate_t<Sink>::consume(const std::byte* bytes, std::size_t length)
{
    std::size_t at = 0;
    while (at < length) {
        if (state_ < type_state) {
            header_byte(static_cast<std::uint8_t>(bytes[at]), at + 1);
            ++at;
        } else if (state_ == type_state) {
            type_byte(static_cast<std::uint8_t>(bytes[at]));
            ++at;
            if (state_ == stopped_state) {
                stop_frame(length, true);
                return;
            }
        } else if (state_ < body_state) {
            // The length comes lowest byte first: 2C 01 00 00 gives 0x12C, or 300. The bytes are
            // merged with OR, so remaining_ has to be zero before the first; type_byte() sees to
            // that.
            remaining_ |= static_cast<std::uint32_t>(bytes[at]) << (8 * (state_ - first_length_state));
            ++state_;
            ++at;
            if (state_ != body_state) {
                continue;
            }
            // A length of zero, or one with its top bit set, means no body. The message is decoded
            // from an empty span at once, and the next byte is taken as a new type.
            if (static_cast<std::int32_t>(remaining_) <= 0) {
                end_message(decode_message(type_, {}), at);
            } else if (length - at >= remaining_) {
                // The whole body is in this frame: no copy.
                const bool untimed = decode_message(type_, {bytes + at, remaining_});
                // This comes before end_message(), as the cut has to lie behind the body.
                // remaining_ is also reset there, so it could not be added afterwards.
                at += remaining_;
                end_message(untimed, at);
            }
        } else if (state_ == body_state) {
            // Only what has arrived is held, so a hostile length costs nothing until its bytes come.
            const std::size_t take = std::min<std::size_t>(remaining_ - buffer_.size(), length - at);
            buffer_.insert(buffer_.end(), bytes + at, bytes + at + take);
            at += take;
            // A body that is still short waits in the buffer, with the state unchanged, until a
            // later frame completes it.
            if (buffer_.size() == remaining_) {
                end_message(decode_message(type_, buffer_), at);
            }
        } else {
            stop_frame(length, false);
            return;
        }
    }
}

// Acts in pass one only; in pass two the rest of a stopped channel is skipped without effect.
template <class Sink>
void estate_annotate_t<Sink>::stop_frame(std::size_t length, bool stopped_here)
{
    // The channel's messages are replayed by their times, so the rest of a stopped channel is
    // placed after every message before it: replayed earlier, it would stop pass two ahead of
    // them, and they would be lost. The frame that stops the channel is cut at its end, as its
    // last message may not carry a time otherwise; the frames after it are one message each.
    if constexpr (std::is_same_v<Sink, pass_one_sink_t>) {
        // The greatest time is used rather than the latest, because counter samples raise only the
        // greatest. With the latest, the stop could be placed before samples that precede it.
        sink_.extend(timestamp_tuple_t{greatest_clock_, greatest_time_});
        if (stopped_here) {
            sink_.add_cut(length, std::nullopt);
        }
    }
}

// Builds both ids lowest byte first: 39 05 00 00 gives 0x539, or 1337. State 8 matches neither
// branch, so its byte is only counted. The header is thus eight bytes long in versions 1 and 2 and
// nine from version 3 on.
template <class Sink>
void estate_annotate_t<Sink>::header_byte(std::uint8_t byte, std::size_t offset_after)
{
    if (state_ < 4) {
        thread_id_ |= static_cast<std::uint32_t>(byte) << (8 * state_);
    } else if (state_ < ignored_byte) {
        process_id_ |= static_cast<std::uint32_t>(byte) << (8 * (state_ - 4));
    }
    ++state_;
    // Versions 1 and 2 have no ninth header byte.
    if (state_ == ignored_byte && version_ <= 2) {
        state_ = type_state;
    }
    if (state_ == type_state) {
        // The header has no time: it goes ahead of all timed data.
        if constexpr (std::is_same_v<Sink, pass_one_sink_t>) {
            sink_.add_cut(offset_after, timestamp_tuple_t{});
        }
    }
}

// Either opens a message or ends the channel. After a bad type the start of the next message
// cannot be found, so no attempt is made to resume.
template <class Sink>
void estate_annotate_t<Sink>::type_byte(std::uint8_t byte)
{
    if (byte >= 1 && byte <= highest_type) {
        type_ = byte;
        remaining_ = 0;
        state_ = first_length_state;
        return;
    }
    // stopped_state is never left, so a decoder gives this warning at most once. Pass one only
    // notes that there will be output without a time.
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        sink_.add_warning(analysis::warning_t{"Annotation Error", analysis::warning_category_t::annotate,
                                              analysis::warning_severity_t::high, "Invalid data in annotation stream"});
    } else {
        sink_.set_untimed_output();
    }
    state_ = stopped_state;
}

// Gets the machine ready for the next type byte. It must run after decoding, since the decoded
// body may be a span over buffer_, which is cleared here.
template <class Sink>
void estate_annotate_t<Sink>::end_message(bool untimed, std::size_t offset_after)
{
    buffer_.clear();
    type_ = 0;
    remaining_ = 0;
    state_ = type_state;
    if constexpr (std::is_same_v<Sink, pass_one_sink_t>) {
        // An untimed message is cut with the same default time as the header; for a timed one no
        // time is given.
        sink_.add_cut(offset_after, untimed ? std::optional<timestamp_tuple_t>(timestamp_tuple_t{}) : std::nullopt);
    }
}

// Keeps two maxima. The greatest time covers each timed message and serves stop_frame() in pass
// one; the latest skips counter samples and places track and view definitions. After a bookmark at
// 500 and a counter sample at 900, the greatest is 900 and the latest 500. Being maxima, neither
// goes back when a message arrives with an earlier time.
template <class Sink>
void estate_annotate_t<Sink>::timed(std::uint64_t time, bool moves_latest)
{
    if constexpr (std::is_same_v<Sink, pass_one_sink_t>) {
        sink_.extend(channel_time(time));
        greatest_time_ = std::max(greatest_time_, time);
        greatest_clock_ = clock_source_t::perf_clockid;
    }
    if (moves_latest) {
        latest_time_ = std::max(latest_time_, time);
        latest_clock_ = clock_source_t::perf_clockid;
    }
}

// Reads one body and returns true if the message has no time of its own, as with types 8, 11 and
// 13. Each case finishes its reads before it touches the sink, the services or the stored times,
// so a body that ends too soon throws without leaving half a message behind. Texts are views into
// the body and are copied into the events. A new case has to read its fields outside the pass two
// branch, or the passes would fail differently.
template <class Sink>
bool estate_annotate_t<Sink>::decode_message(std::uint8_t type, std::span<const std::byte> body)
{
    constexpr bool two = std::is_same_v<Sink, pass_two_sink_t>;
    annotation_reader_t r(body);
    // The ids come from the channel header, so all messages of a channel share one task; only
    // activity samples name their own thread.
    const task_id_t task{process_id_, true, thread_id_};

    switch (type) {
        // Type 2 is type 1 with a colour between the channel and the text. The colour must be read
        // only for type 2, or the first four bytes of a plain text would be lost.
        case 1:
        case 2: {
            const std::uint64_t t = r.read_timestamp();
            const std::uint32_t channel = r.read_sleb128();
            const std::uint32_t colour = type == 2 ? r.read_colour() : default_colour;
            const std::string_view text = r.read_rest();
            timed(t, true);
            if constexpr (two) {
                // The thread id of the text events is taken as it is, present or not.
                sink_.push(map_time(sink_, t), pass_two::annotation_text_event_t<task_id_t>{task, annotation_source, channel, colour,
                                                                              std::string(text)});
            }
            return false;
        }
        // The group precedes the channel here, and the event takes them in the same order.
        case 3: {
            const std::uint64_t t = r.read_timestamp();
            const std::uint32_t group = r.read_sleb128();
            const std::uint32_t channel = r.read_sleb128();
            const std::string_view name = r.read_rest();
            timed(t, true);
            if constexpr (two) {
                sink_.push(map_time(sink_, t), pass_two::annotation_text_name_channel_event_t<task_id_t>{
                                      task, annotation_source, group, channel, std::string(name)});
            }
            return false;
        }
        case 4: {
            const std::uint64_t t = r.read_timestamp();
            const std::uint32_t group = r.read_sleb128();
            const std::string_view name = r.read_rest();
            timed(t, true);
            if constexpr (two) {
                sink_.push(map_time(sink_, t), pass_two::annotation_text_name_group_event_t<task_id_t>{task, annotation_source, group,
                                                                                         std::string(name)});
            }
            return false;
        }
        // The zero after the text is what separates it from the image. If it is missing, the text
        // takes the whole body and the image is empty.
        case 5: {
            const std::uint64_t t = r.read_timestamp();
            const std::string_view text = r.read_cstring();
            const std::span<const std::byte> image = r.read_bytes();
            timed(t, true);
            if constexpr (two) {
                sink_.push(map_time(sink_, t), pass_two::annotation_visual_event_t<task_id_t>{
                                      task, std::string(text), std::vector<std::byte>(image.begin(), image.end())});
            }
            return false;
        }
        // Type 7 carries a colour, type 6 takes the default one.
        case 6:
        case 7: {
            const std::uint64_t t = r.read_timestamp();
            const std::uint32_t colour = type == 7 ? r.read_colour() : default_colour;
            const std::string_view text = r.read_rest();
            timed(t, true);
            if constexpr (two) {
                sink_.push(map_time(sink_, t), pass_two::annotation_bookmark_event_t<task_id_t>{task, colour, std::string(text)});
            }
            return false;
        }
        // The definition goes to the services under its key, not to the sink as an event. Pass one
        // reads it just the same and drops the result.
        case 8: {
            auto [key, counter] = read_counter_definition(r, two);
            if constexpr (two) {
                services_->insert_counter_definition(key, 0, std::move(counter));
            }
            return true;
        }
        // The sample does not move the latest time, so later track and view definitions are not
        // placed by it. The signed value is passed on as its 64 bits: -1 becomes
        // 0xFFFFFFFFFFFFFFFF.
        case 9: {
            const std::uint64_t t = r.read_timestamp();
            r.read_sleb128();
            const std::uint32_t key = r.read_sleb128();
            const std::int64_t value = r.read_sleb128_64();
            timed(t, false);
            if constexpr (two) {
                sink_.push(map_time(sink_, t), pass_two::counter_event_t<task_id_t>{std::nullopt, task,
                                                                       pass_two::annotation_counter_key_t{key},
                                                                       static_cast<std::uint64_t>(value)});
            }
            return false;
        }
        // Activity 0 means that the thread's activity ends; any other number starts that activity.
        // The task is built from the thread in the message, without a process, and not from the
        // channel header.
        case 10: {
            const std::uint64_t t = r.read_timestamp();
            r.read_sleb128();
            const std::uint32_t key = r.read_sleb128();
            const std::uint32_t activity = r.read_sleb128();
            const std::uint32_t thread = r.read_sleb128();
            timed(t, false);
            if constexpr (two) {
                const task_id_t activity_task{0, false, thread};
                const pass_two::counter_key_t counter = pass_two::annotation_counter_key_t{key};
                if (activity != 0) {
                    // The activity's number picks its slot; the slot switches to it.
                    sink_.push(map_time(sink_, t), pass_two::activity_switch_event_t<task_id_t>{std::nullopt, activity_task, counter,
                                                                                   activity, 0});
                } else {
                    sink_.push(map_time(sink_, t), pass_two::activity_stop_event_t<task_id_t>{std::nullopt, activity_task, counter, 0});
                }
            }
            return false;
        }
        case 11: {
            const std::uint32_t view = r.read_sleb128();
            const std::uint32_t track = r.read_sleb128();
            const std::uint32_t parent = r.read_sleb128();
            const std::string_view name = r.read_rest();
            // Definitions carry no time: they take the latest the channel has reached.
            const timestamp_tuple_t latest{latest_clock_, latest_time_};
            if constexpr (two) {
                sink_.push(sink_.map(latest),
                           pass_two::cam_track_definition_event_t<task_id_t>{task, view, track, parent, std::string(name)});
            } else {
                sink_.extend(latest);
            }
            return true;
        }
        // The job is placed by its start, and its duration moves no time: a start of 1000 with a
        // duration of 50 leaves the latest time at 1000 unless it was already higher.
        case 12: {
            const std::uint32_t view = r.read_sleb128();
            const std::uint32_t job = r.read_sleb128();
            const std::uint32_t track = r.read_sleb128();
            const std::uint64_t start = r.read_timestamp();
            const std::int64_t duration = r.read_sleb128_64();
            const std::uint32_t colour = r.read_colour();
            const std::uint32_t dependency = r.read_sleb128();
            const std::uint32_t count = r.read_sleb128();
            std::vector<std::uint32_t> dependencies;
            read_uids(r, count, two ? &dependencies : nullptr);
            const std::string_view name = r.read_rest();
            timed(start, true);
            if constexpr (two) {
                sink_.push(map_time(sink_, start), pass_two::cam_job_event_t<task_id_t>{view, job, track, duration, colour, dependency,
                                                                           task, std::string(name), std::string(),
                                                                           std::move(dependencies)});
            }
            return false;
        }
        // Placed like a track definition, at the latest time reached, and reported as untimed.
        case 13: {
            const std::uint32_t view = r.read_sleb128();
            const std::string_view name = r.read_rest();
            const timestamp_tuple_t latest{latest_clock_, latest_time_};
            if constexpr (two) {
                sink_.push(sink_.map(latest), pass_two::cam_view_definition_event_t<task_id_t>{task, view, std::string(name)});
            } else {
                sink_.extend(latest);
            }
            return true;
        }
        // The time follows the three uids here, while in types 1 to 7 it comes first.
        case 14: {
            const std::uint32_t view = r.read_sleb128();
            const std::uint32_t job = r.read_sleb128();
            const std::uint32_t track = r.read_sleb128();
            const std::uint64_t t = r.read_timestamp();
            const std::uint32_t colour = r.read_colour();
            const std::string_view name = r.read_rest();
            timed(t, true);
            if constexpr (two) {
                sink_.push(map_time(sink_, t), pass_two::cam_job_start_event_t<task_id_t>{view, job, track, colour, task,
                                                                             std::string(name), std::string()});
            }
            return false;
        }
        // The event carries both the single dependency and the list, and the list may be empty.
        case 15: {
            const std::uint32_t view = r.read_sleb128();
            const std::uint32_t job = r.read_sleb128();
            const std::uint64_t t = r.read_timestamp();
            const std::uint32_t dependency = r.read_sleb128();
            const std::uint32_t count = r.read_sleb128();
            std::vector<std::uint32_t> dependencies;
            read_uids(r, count, two ? &dependencies : nullptr);
            timed(t, true);
            if constexpr (two) {
                sink_.push(map_time(sink_, t), pass_two::cam_job_dependencies_event_t<task_id_t>{view, job, dependency, task,
                                                                                    std::move(dependencies)});
            }
            return false;
        }
        case 16: {
            const std::uint32_t view = r.read_sleb128();
            const std::uint32_t job = r.read_sleb128();
            const std::uint64_t t = r.read_timestamp();
            timed(t, true);
            if constexpr (two) {
                sink_.push(map_time(sink_, t), pass_two::cam_job_stop_event_t<task_id_t>{view, job, task});
            }
            return false;
        }
        default:
            // The type byte was checked when it arrived.
            CORVANE_FAIL("Invalid annotation message type");
    }
}

// Both passes are instantiated here, as the member definitions are not visible to other source
// files.
template class estate_annotate_t<pass_one_sink_t>;
template class estate_annotate_t<pass_two_sink_t>;

}
