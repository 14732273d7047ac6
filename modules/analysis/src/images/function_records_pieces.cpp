#include "function_records_pieces.hpp"

#include "core/assertion_failure.hpp"
#include "core/passed_pages_release.hpp"
#include "image_metadata/image_metadata_reader.hpp"

#include <algorithm>
#include <utility>

namespace corvane::analysis::images {

namespace {

/// Groups that must decode one after another from an offset before a piece takes it for a group
/// start: bytes that are no group start fail within a few fields.
constexpr std::size_t confirming_groups = 4;

/// How far past its first byte a piece looks for a group start before it leaves its part to the
/// reading from the start (a function larger than a piece can hide every start).
constexpr std::uint64_t farthest_look = 64 * 1024;

}

function_records_pieces_t::function_records_pieces_t(std::span<const std::byte> bytes,
                                                     const image_metadata_header_t& header,
                                                     std::uint64_t first_group,
                                                     std::size_t count)
    : bytes_(bytes)
    , header_(header)
    , pieces_(count)
{
    CORVANE_CHECK(count >= 2 && first_group <= bytes.size());
    const std::uint64_t groups = bytes.size() - first_group;
    for (std::size_t k = 0; k < count; ++k) {
        pieces_[k].begin = first_group + groups / count * k + groups % count * k / count;
    }
}

function_records_pieces_t::~function_records_pieces_t()
{
    settle();
}

bool function_records_pieces_t::given_up(const piece_t& piece)
{
    const std::lock_guard lock(mutex_);
    return piece.state == state_t::given_up;
}

bool function_records_pieces_t::groups_follow(std::uint64_t from, std::uint64_t until) const noexcept
{
    std::uint64_t at = from;
    for (std::size_t i = 0; i < confirming_groups && at < until; ++i) {
        const std::size_t size = image_metadata_reader_t::decodable_group_size(bytes_.subspan(static_cast<std::size_t>(at)));
        if (size == 0) {
            return false;
        }
        at += size;
    }
    return true;
}

bool function_records_pieces_t::decode_from(piece_t& piece, std::uint64_t from, std::uint64_t until)
{
    piece.contents = std::make_unique<function_record_map_contents_t>(function_record_map_parts_t{}, true);
    piece.offsets.clear();
    piece.failure = nullptr;
    const auto confirmed = [&] {
        const std::lock_guard lock(mutex_);
        if (piece.state == state_t::looking) {
            piece.state = state_t::decoding;
        }
        return piece.state == state_t::decoding;
    };
    image_metadata_reader_t reader(bytes_.subspan(static_cast<std::size_t>(from)), header_);
    std::uint64_t at = from;
    // Only the piece reads its part (the reading from the start takes what it decoded), so the
    // pages it passed go back as it goes; the bytes before from are not the piece's to give.
    passed_pages_release_t passed(bytes_, from);
    // Once a sixteenth of the part is read, room is made for the whole part at that density.
    const std::uint64_t sample_bytes = (until - from) / 16;
    bool reserved = false;
    try {
        while (at < until) {
            passed.passed(at);
            if (!reader.read_image_metadata(*piece.contents)) {
                break;
            }
            piece.offsets.push_back(at);
            at = bytes_.size() - reader.rest().size();
            if (!reserved && at - from >= sample_bytes) {
                reserved = true;
                piece.contents->reserve_in_proportion(at - from, until - from, &piece.offsets);
            }
            if (piece.offsets.size() == confirming_groups && !confirmed()) {
                return true;
            }
        }
    }
    catch (...) {
        if (piece.offsets.size() < confirming_groups) {
            return false;
        }
        piece.failure = std::current_exception();
    }
    // Fewer groups than confirm a start reached the part's end: taken as found, since the
    // reading from the start checks it anyway.
    if (piece.offsets.size() < confirming_groups && !confirmed()) {
        return true;
    }
    piece.end = at;
    return true;
}

void function_records_pieces_t::decode(std::size_t index) noexcept
{
    piece_t& piece = pieces_.at(index);
    {
        const std::lock_guard lock(mutex_);
        if (index == 0 || piece.state != state_t::idle) {
            return;
        }
        piece.state = state_t::looking;
        piece.running = true;
    }
    const std::uint64_t until = index + 1 < pieces_.size() ? pieces_[index + 1].begin : bytes_.size();
    const std::uint64_t last = std::min(until, piece.begin + std::min(farthest_look, bytes_.size() - piece.begin));
    bool found = false;
    try {
        for (std::uint64_t from = piece.begin; from < last && !found; ++from) {
            if (!image_metadata_reader_t::may_start_group(bytes_.subspan(static_cast<std::size_t>(from))) ||
                !groups_follow(from, until)) {
                continue;
            }
            if (given_up(piece)) {
                break;
            }
            found = decode_from(piece, from, until);
        }
    }
    catch (...) {
        // Out of memory for a piece's records: the reading from the start reads them itself.
        found = false;
    }
    {
        const std::lock_guard lock(mutex_);
        if (!found || piece.state != state_t::decoding) {
            piece.state = state_t::given_up;
            piece.contents.reset();
            piece.offsets = {};
            piece.failure = nullptr;
        }
        else {
            piece.state = state_t::done;
        }
        piece.running = false;
    }
    changed_.notify_all();
}

function_records_pieces_t::taken_t function_records_pieces_t::take(std::size_t index,
                                                                   std::uint64_t at,
                                                                   function_record_map_contents_t& contents,
                                                                   std::vector<std::uint64_t>& offsets)
{
    piece_t& piece = pieces_.at(index);
    {
        std::unique_lock lock(mutex_);
        if (piece.state == state_t::idle || piece.state == state_t::looking) {
            piece.state = state_t::given_up;
            return {};
        }
        changed_.wait(lock, [&] { return piece.state == state_t::done || piece.state == state_t::given_up; });
        if (piece.state != state_t::done) {
            return {};
        }
    }
    // Done: the piece is the caller's alone.
    const auto first = std::lower_bound(piece.offsets.begin(), piece.offsets.end(), at);
    taken_t taken;
    if (at < piece.end && (first == piece.offsets.end() || *first != at)) {
        // Not a group of the piece yet: the piece began at a later group, or from bytes that are
        // no group start and may run into the groups further on.
        taken.outcome = outcome_t::not_yet;
        return taken;
    }
    if (at <= piece.end) {
        const auto skipped = static_cast<std::size_t>(first - piece.offsets.begin());
        contents.append(*piece.contents, skipped, piece.offsets.size() - skipped);
        offsets.insert(offsets.end(), first, piece.offsets.end());
        taken = {outcome_t::taken, piece.end, piece.failure};
    }
    const std::lock_guard lock(mutex_);
    piece.state = state_t::given_up;
    piece.contents.reset();
    piece.offsets = {};
    piece.failure = nullptr;
    return taken;
}

void function_records_pieces_t::settle() noexcept
{
    std::unique_lock lock(mutex_);
    for (piece_t& piece : pieces_) {
        if (piece.state == state_t::idle || piece.state == state_t::looking) {
            piece.state = state_t::given_up;
        }
        else if (piece.state == state_t::done) {
            piece.state = state_t::given_up;
            piece.contents.reset();
            piece.offsets = {};
            piece.failure = nullptr;
        }
    }
    changed_.wait(lock, [&] {
        return std::none_of(pieces_.begin(), pieces_.end(), [](const piece_t& piece) { return piece.running; });
    });
}

}
