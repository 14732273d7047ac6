#pragma once

#include "zqcformat/pass_one/external_channel.hpp"
#include "zqcformat/pass_one/vm_uid.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace corvane::zqcformat::state {

/// The channel data of one external frame: [offset, offset + length) of the frame's payload.
struct external_channel_piece_t {
    external_channel_t channel;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    friend bool operator==(const external_channel_piece_t&, const external_channel_piece_t&) = default;
};

/// Which fd carries which channel while pass one reads the external frames: a new stream's first
/// line names its protocol, a close ends the fd's channel, and the next data on that fd starts a
/// new one.
class external_protocol_tracker_t {
public:
    explicit external_protocol_tracker_t(vm_uid_t vm_uid = 0) noexcept : vm_uid_(vm_uid) {}

    /// A first line longer than every protocol's can only name unknown, so no more of it is kept:
    /// a stream that never ends its first line cannot grow the pending line beyond this.
    static std::size_t pending_line_limit() noexcept { return longest_external_protocol_first_line() + 1; }

    /// The channel data of a frame, found at offset within it. Nothing while the fd's first line
    /// is still being read (or when nothing follows it in this frame); else the piece of the fd's
    /// channel.
    std::optional<external_channel_piece_t> on_channel_data(std::int32_t fd, std::uint64_t offset,
                                                            std::span<const std::byte> data);

    /// The fd's first line and channel are forgotten.
    void on_channel_close(std::int32_t fd);

    /// The bytes of the fd's first line read so far.
    [[nodiscard]] std::size_t pending_line_length(std::int32_t fd) const noexcept;

private:
    std::map<std::int32_t, std::string> pending_lines_;
    std::map<std::int32_t, external_channel_t> channels_;
    std::array<std::uint64_t, 11> protocol_counts_{};
    std::int32_t channel_count_ = 0;
    vm_uid_t vm_uid_;
};

}
