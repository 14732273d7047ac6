/*
 * Maps a byte range of one core's aux stream to spans over the captured data, crossing pieces
 * where needed. Each core keeps its last offset and next piece, so its ranges must be asked for in
 * rising order, and the pieces must be sorted by offset.
 */
#include "zqcformat/pass_two/aux_data_loader.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>

namespace corvane::zqcformat::pass_two {

std::vector<std::span<const std::byte>> aux_data_loader_t::load(std::uint32_t cpu, std::uint64_t offset, std::uint64_t length)
{
    cpu_state_t& loader = cpus_[cpu];
    const std::uint64_t last_offset = loader.last_offset;
    CORVANE_CHECK(last_offset <= offset);
    std::vector<std::span<const std::byte>> spans;
    const auto found = pieces_.find(static_cast<std::int32_t>(cpu));
    if (found == pieces_.end()) {
        return spans;
    }
    const std::vector<state::spe_aux_piece_t>& pieces = found->second;
    std::size_t i = loader.next_piece;
    while (i < pieces.size() && length > 0) {
        const state::spe_aux_piece_t& entry = pieces[i];
        const std::uint64_t end = entry.aux_offset + entry.aux_length;
        if (offset >= end) {
            loader.next_piece = ++i;
            continue;
        }
        if (offset < entry.aux_offset) {
            // The bytes before this piece were not captured.
            break;
        }
        const std::uint64_t offset_in_chunk = offset - entry.aux_offset;
        CORVANE_CHECK(offset_in_chunk <= entry.aux_length);
        // With a piece covering 100 to 200, 20 bytes at 190 take 10 here and 10 from the next
        // piece.
        const std::uint64_t take = std::min(length, end - offset);
        spans.push_back(data_files_.get_span(entry.data_file, entry.offset + offset_in_chunk, take));
        // The next range may start in the same piece.
        loader.next_piece = length > take ? i + 1 : i;
        i = loader.next_piece;
        offset += take;
        length -= take;
    }
    // After a gap this is the first byte not delivered, so a later call may start there again.
    loader.last_offset = offset;
    return spans;
}

}
