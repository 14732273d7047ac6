#pragma once

#include "zqcformat/events/external_protocol_processor.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"
#include "zqcformat/external/trace_channel_services.hpp"
#include "zqcformat/pass_one/external_channel.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace corvane::zqcformat::external {

/// The protocol version (1 to 5) of an "ANNOTATE n" channel; none for every other protocol.
std::optional<std::uint8_t> annotate_version_of(state::external_protocol_t protocol) noexcept;

/// The handler of an "ANNOTATE 1" to "ANNOTATE 5" channel: the annotations one application thread
/// wrote. The stream starts with the thread and process ids (and, from version 3 on, one byte
/// nobody reads), then carries messages {type 1 to 16, u32 little-endian body length, body}.
/// Pass one reports each message's time and cuts after it; pass two turns it into events of the
/// stream's task and counter definitions. A type byte outside 1 to 16 ends the channel for good,
/// with one warning; a body too short for its fields is codec error 2.
template <class Sink>
class estate_annotate_t final : public pass_two::external_protocol_processor_t {
public:
    /// Pass one. The sink outlives the handler.
    estate_annotate_t(std::uint8_t version, Sink& sink)
        requires std::is_same_v<Sink, pass_one_sink_t>;
    /// Pass two: counter definitions go to the machine's table through the services. Both outlive
    /// the handler.
    estate_annotate_t(std::uint8_t version, Sink& sink, trace_channel_services_t& services)
        requires std::is_same_v<Sink, pass_two_sink_t>;

    estate_annotate_t(const estate_annotate_t&) = delete;
    estate_annotate_t& operator=(const estate_annotate_t&) = delete;

    void consume(const std::byte* bytes, std::size_t length) override;
    /// A message cut off by the end of the stream is dropped.
    void finish() override {}

    /// One whole message: pass two emits what it says, pass one reports its time. Returns whether
    /// the message carries no time of its own (a definition), so that pass one places it ahead of
    /// the timed data.
    bool decode_message(std::uint8_t type, std::span<const std::byte> body);

private:
    void header_byte(std::uint8_t byte, std::size_t offset_after);
    void type_byte(std::uint8_t byte);
    /// The message has been decoded; pass one cuts at offset_after within the current frame.
    void end_message(bool untimed, std::size_t offset_after);
    /// The channel has stopped, here or in an earlier frame: pass one places the rest of the
    /// frame (of length bytes) at the greatest time of the messages so far.
    void stop_frame(std::size_t length, bool stopped_here);
    /// A message time: pass one widens the bounds by it; both passes move the latest time when
    /// `moves_latest`.
    void timed(std::uint64_t time, bool moves_latest);

    std::uint8_t version_;
    Sink& sink_;
    /// Null in pass one.
    trace_channel_services_t* services_ = nullptr;
    /// The body of a message that a frame boundary cut, as far as it has arrived.
    std::vector<std::byte> buffer_;
    /// The largest time of the messages that move it, and its clock (none before the first).
    std::uint64_t latest_time_ = 0;
    state::clock_source_t latest_clock_ = state::clock_source_t::none;
    /// Pass one: the largest time of any message so far, and its clock, where the rest of a
    /// stopped channel is placed.
    std::uint64_t greatest_time_ = 0;
    state::clock_source_t greatest_clock_ = state::clock_source_t::none;
    std::uint32_t process_id_ = 0;
    std::uint32_t thread_id_ = 0;
    /// The body length, while it is read and until the body is complete.
    std::uint32_t remaining_ = 0;
    /// 0 to 7 the header's ids, 8 its ignored byte, 9 the type, 10 to 13 the length, 14 the body
    /// of a message that a frame boundary cut, 15 stopped for good by a bad type byte.
    std::uint32_t state_ = 0;
    std::uint8_t type_ = 0;
};

extern template class estate_annotate_t<pass_one_sink_t>;
extern template class estate_annotate_t<pass_two_sink_t>;

}
