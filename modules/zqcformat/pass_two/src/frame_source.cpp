/*
 * Gives the two kinds of frame source, the frame index and an external channel, one common view of
 * when their next item is due and how many items are left.
 */
#include "zqcformat/pass_two/frame_source.hpp"

namespace corvane::zqcformat::pass_two {

std::optional<std::int64_t> next_time(const frame_source_t& source) noexcept
{
    if (const auto* frames = std::get_if<frame_index_source_t>(&source)) {
        if (frames->position >= frames->entries.size()) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(frames->entries[frames->position].timestamp);
    }
    const auto& channel = std::get<channel_source_t>(source);
    if (channel.position >= channel.pieces.size()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(channel.pieces[channel.position].earliest);
}

std::uint64_t remaining_pieces(const frame_source_t& source) noexcept
{
    return std::visit(
        [](const auto& s) -> std::uint64_t {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(s)>, frame_index_source_t>) {
                // The comparison guards an unsigned subtraction: with 3 entries and position 5 the
                // difference would wrap to a huge count instead of giving 0.
                return s.position < s.entries.size() ? s.entries.size() - s.position : 0;
            } else {
                return s.position < s.pieces.size() ? s.pieces.size() - s.position : 0;
            }
        },
        source);
}

}
