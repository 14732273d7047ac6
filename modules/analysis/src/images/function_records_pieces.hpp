#pragma once

#include "analysis/images/function_record_map_contents.hpp"
#include "image_metadata/image_metadata_header.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace corvane::analysis::images {

/// The later parts of one functions.bin decoded ahead, side by side, for the reading from its
/// start: the file has no index, so only that reading knows for sure where its symbol groups
/// begin.
///
/// The file is cut at even offsets into pieces. Piece k (from 1) looks for a group start from
/// its first byte on, the first offset from which several groups decode one after another, and
/// decodes the groups that begin in its part. The reading from the start, at its first group at
/// or past a piece's first byte, takes the piece's groups from that group on when the piece
/// decoded it, and reads on by itself when the piece missed it or was still looking (the piece
/// then stops). A group decodes the same wherever the reading began, so the records and the
/// first error are those of one reading of the whole file in order.
class function_records_pieces_t {
public:
    /// bytes: the whole file, which must outlive every decoding; first_group: where its first
    /// symbol group begins; count >= 2.
    function_records_pieces_t(std::span<const std::byte> bytes,
                              const image_metadata_header_t& header,
                              std::uint64_t first_group,
                              std::size_t count);
    ~function_records_pieces_t();
    function_records_pieces_t(const function_records_pieces_t&) = delete;
    function_records_pieces_t& operator=(const function_records_pieces_t&) = delete;

    std::size_t count() const noexcept { return pieces_.size(); }
    /// Where the part of a piece begins; piece 0's at the first group.
    std::uint64_t begin(std::size_t piece) const noexcept { return pieces_[piece].begin; }

    /// Decodes the part of piece (1 <= piece < count) unless it was taken or given up already.
    void decode(std::size_t piece) noexcept;

    enum class outcome_t {
        missed,  ///< the piece has nothing for the reading from the start: it reads on by itself
        not_yet, ///< ask again at the next group
        taken,
    };
    /// What the reading from the start takes from a piece: the groups from the one at the
    /// offset it stands at up to end, where the next group begins (or the file ends); failure
    /// is what the group at end threw.
    struct taken_t {
        outcome_t outcome = outcome_t::missed;
        std::uint64_t end = 0;
        std::exception_ptr failure;
    };
    /// For the reading from the start, standing at the group at offset at (begin(piece) <= at):
    /// waits for the piece while it decodes, stops it while it looks for its first group, and
    /// appends the piece's symbols from the group at at on to contents and their group offsets
    /// to offsets. Not yet while the piece may still reach a group further on.
    taken_t take(std::size_t piece,
                 std::uint64_t at,
                 function_record_map_contents_t& contents,
                 std::vector<std::uint64_t>& offsets);

    /// Stops the pieces that did not start or still look for their first group, and waits for
    /// every piece still running: afterwards no piece reads the bytes.
    void settle() noexcept;

private:
    enum class state_t { idle, looking, decoding, done, given_up };

    struct piece_t {
        std::uint64_t begin = 0;
        state_t state = state_t::idle;
        bool running = false; ///< a thread is in decode()
        std::unique_ptr<function_record_map_contents_t> contents;
        std::vector<std::uint64_t> offsets; ///< of every group decoded whole, ascending
        std::uint64_t end = 0;
        std::exception_ptr failure;
    };

    /// Decodes the groups that begin in the piece's part from one offset on: false when the
    /// offset is no group start; true when it is taken for one, whatever the groups then gave,
    /// or when the piece was given up meanwhile.
    bool decode_from(piece_t& piece, std::uint64_t from, std::uint64_t until);
    /// Whether the groups that a decoding from `from` would take for a start decode, as far as
    /// decodable_group_size tells without throwing: most offsets that are no group start fail
    /// there, and only the others are decoded.
    bool groups_follow(std::uint64_t from, std::uint64_t until) const noexcept;
    bool given_up(const piece_t& piece);

    std::span<const std::byte> bytes_;
    image_metadata_header_t header_;
    std::vector<piece_t> pieces_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

}
