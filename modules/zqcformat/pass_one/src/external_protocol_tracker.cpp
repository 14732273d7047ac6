/*
 * Identifies the protocol of each external channel from its first line and labels the data after
 * it with that channel. The line may arrive in pieces, so its bytes are held per descriptor until
 * the newline. Closing a descriptor forgets both, so new data on the same number starts with a
 * first line again.
 */
#include "zqcformat/pass_one/external_protocol_tracker.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>

namespace corvane::zqcformat::state {

std::optional<external_channel_piece_t> external_protocol_tracker_t::on_channel_data(std::int32_t fd,
                                                                                    std::uint64_t offset,
                                                                                    std::span<const std::byte> data)
{
    if (data.empty()) {
        return std::nullopt;
    }
    if (const auto open = channels_.find(fd); open != channels_.end()) {
        return external_channel_piece_t{open->second, offset, data.size()};
    }

    const auto newline = std::find(data.begin(), data.end(), std::byte{'\n'});
    const auto line_bytes = static_cast<std::size_t>(newline - data.begin());
    std::string& line = pending_lines_[fd];
    // Keeps only what fits under the limit, so a stream without a newline holds bounded memory:
    // with a limit of 20 and 15 bytes held, 9 more add 5.
    const std::size_t kept = std::min(line_bytes, pending_line_limit() - std::min(line.size(), pending_line_limit()));
    line.append(reinterpret_cast<const char*>(data.data()), kept);
    if (newline == data.end()) {
        return std::nullopt;
    }

    const external_protocol_t protocol = external_protocol_of(line);
    // line refers into this map, so the protocol must be looked up before the erase.
    pending_lines_.erase(fd);
    const external_channel_t channel{protocol, vm_uid_, protocol_counts_[static_cast<std::size_t>(protocol)]++, fd,
                                     ++channel_count_, false};
    const bool inserted = channels_.emplace(fd, channel).second;
    CORVANE_CHECK(inserted);
    // After "ANNO", a piece at offset 200 holding "TATE 1", a newline and "xyz" returns offset 207
    // and size 3.
    const std::size_t after_line = line_bytes + 1;
    if (after_line == data.size()) {
        return std::nullopt;
    }
    return external_channel_piece_t{channel, offset + after_line, data.size() - after_line};
}

void external_protocol_tracker_t::on_channel_close(std::int32_t fd)
{
    pending_lines_.erase(fd);
    channels_.erase(fd);
}

std::size_t external_protocol_tracker_t::pending_line_length(std::int32_t fd) const noexcept
{
    const auto it = pending_lines_.find(fd);
    return it == pending_lines_.end() ? 0 : it->second.size();
}

}
