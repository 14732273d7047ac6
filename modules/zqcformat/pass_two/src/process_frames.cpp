#include "zqcformat/pass_two/process_frames.hpp"

#include "core/codec_error.hpp"
#include "zqcformat/pass_one/capture_frame_type.hpp"
#include "zqcformat/pass_two/block_counters_in_pass_two.hpp"
#include "zqcformat/pass_two/perf_records_in_pass_two.hpp"
#include "zqcformat/pass_two/spe_data_processor.hpp"
#include "zqcformat/pass_two/spe_step.hpp"
#include "zqcformat/pass_two/whole_frame_dispatch.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace corvane::zqcformat::pass_two {
namespace {

/// A partial flush sorts only when the queue has grown beyond this many events.
constexpr std::uint64_t max_unsorted_queued = 1'000'000;

void replay_frame_entry(vm_pass_two_state_t& state, const state::frame_index_entry_t& entry)
{
    const state::frame_address_t& address = entry.frame_address;
    const std::span<const std::byte> bytes = state.data_files.get_span(address.data_file, address.offset, address.frame_length);
    if (entry.is_perf_records) {
        corvane::codec::byte_cursor_t records(bytes);
        dispatch_perf_records(state, records, entry.device_no);
    } else if (entry.from_offset != 0 || entry.length != address.frame_length) {
        // A group of a counter block frame; the frame index checked that it lies inside the frame.
        if (bytes.empty() || static_cast<capture::perfprotocol::capture_frame_type_t>(bytes.front()) !=
                                 capture::perfprotocol::capture_frame_type_t::block_counter) {
            throw codec_exception_t(codec_error_t::invalid_capture_frame_id);
        }
        corvane::codec::byte_cursor_t pairs(bytes.subspan(entry.from_offset, entry.length));
        replay_block_counters(state, pairs, entry.device_no);
    } else {
        replay_whole_frame(state, bytes);
    }
}

/// Whether another channel still to come carries the GPU timeline of the same machine.
bool gpu_channel_remains(const std::vector<frame_source_t>& sources, std::uint64_t vm)
{
    return std::any_of(sources.begin(), sources.end(), [vm](const frame_source_t& source) {
        const auto* channel = std::get_if<channel_source_t>(&source);
        return channel != nullptr && channel->gpu_channel_vm == vm;
    });
}

/// Whether no channel handler is left to replay.
bool only_frame_index_left(const std::vector<frame_source_t>& sources)
{
    return std::all_of(sources.begin(), sources.end(), [](const frame_source_t& source) {
        const auto* channel = std::get_if<channel_source_t>(&source);
        return channel == nullptr || channel->processor == nullptr;
    });
}

/// Replays the current piece of the source at index; removes the source after its last one.
void replay_piece(vm_pass_two_state_t& state, std::size_t index)
{
    frame_source_t& source = state.sources[index];
    if (auto* frames = std::get_if<frame_index_source_t>(&source)) {
        replay_frame_entry(state, frames->entries[frames->position]);
        if (++frames->position == frames->entries.size()) {
            state.sources.erase(state.sources.begin() + static_cast<std::ptrdiff_t>(index));
        }
        return;
    }
    auto& channel = std::get<channel_source_t>(source);
    const channel_piece_t& piece = channel.pieces[channel.position];
    if (channel.processor != nullptr) {
        const std::span<const std::byte> bytes = state.data_files.get_span(piece.data_file, piece.offset, piece.length);
        channel.processor->consume(bytes.data(), bytes.size());
    }
    if (++channel.position < channel.pieces.size()) {
        return;
    }
    if (channel.processor != nullptr) {
        channel.processor->finish();
    }
    const std::optional<std::uint64_t> gpu_vm = channel.gpu_channel_vm;
    state.sources.erase(state.sources.begin() + static_cast<std::ptrdiff_t>(index));
    if (gpu_vm && !gpu_channel_remains(state.sources, *gpu_vm) && state.flush_gpu_timeline) {
        std::exchange(state.flush_gpu_timeline, nullptr)();
    }
}

/// At least this often a piece is reported, whatever its percentage.
constexpr std::uint64_t pieces_per_report = 256;

/// Says how far the replay got, at every piece that changes the whole percentage and every
/// pieces_per_report pieces: the monitor forwards no other report, and reading its clock at every
/// one of the hundreds of thousands of pieces costs more than the piece's bookkeeping.
class progress_reporter_t {
public:
    explicit progress_reporter_t(vm_pass_two_state_t& state) noexcept : state_(state) {}

    void piece_done(std::uint64_t done)
    {
        if (done < next_ && done != state_.total) {
            return;
        }
        state_.progress.update_step(capture::zqcformat_progress_step_t::pass_two, done, state_.total);
        // The first piece of the next whole percentage, in 128 bits as the monitor counts.
        const auto total = static_cast<unsigned __int128>(state_.total);
        const unsigned __int128 percent = static_cast<unsigned __int128>(done) * 100U / std::max<unsigned __int128>(total, 1);
        const unsigned __int128 next_percent = ((percent + 1) * total + 99U) / 100U;
        next_ = std::min<std::uint64_t>(done + pieces_per_report,
                                        static_cast<std::uint64_t>(std::min<unsigned __int128>(next_percent, ~std::uint64_t{0})));
    }

private:
    vm_pass_two_state_t& state_;
    /// The next piece reported, unless the last one comes first.
    std::uint64_t next_ = 0;
};

}

void add_frame_sources(vm_pass_two_state_t& state, std::span<const state::frame_index_entry_t> entries,
                       std::vector<channel_source_t> channels)
{
    if (!entries.empty()) {
        state.sources.emplace_back(frame_index_source_t{entries, 0});
    }
    for (channel_source_t& channel : channels) {
        if (!channel.pieces.empty()) {
            state.sources.emplace_back(std::move(channel));
        }
    }
    state.total = 0;
    for (const frame_source_t& source : state.sources) {
        state.total += remaining_pieces(source);
    }
}

bool process_frames(vm_pass_two_state_t& state)
{
    std::int64_t reached = -1;
    std::uint64_t done = 0;
    progress_reporter_t progress(state);
    while (!state.sources.empty()) {
        // The earliest next time wins; on a tie the source earlier in the list.
        std::size_t selected = 0;
        std::optional<std::int64_t> earliest;
        bool exhausted = false;
        for (std::size_t i = 0; i < state.sources.size(); ++i) {
            const std::optional<std::int64_t> time = next_time(state.sources[i]);
            if (!time) {
                if (!earliest) {
                    selected = i;
                    exhausted = true;
                    break;
                }
                continue;
            }
            if (!earliest || *time < *earliest) {
                earliest = time;
                selected = i;
            }
        }
        if (exhausted) {
            state.sources.erase(state.sources.begin() + static_cast<std::ptrdiff_t>(selected));
            continue;
        }

        const std::int64_t next_reached = std::max(reached, *earliest);
        // The flush below reaches next_reached; SPE records released before it could come first.
        if (state.queue.last_flush_limit() < next_reached && (state.spe == nullptr || state.spe->cpus().empty())) {
            state.hand_on_limit = next_reached;
        }
        replay_piece(state, selected);
        state.hand_on_limit.reset();
        reached = next_reached;
        ++done;

        process_spe_data_until(state, reached);
        if (state.queue.last_flush_limit() < reached
            && (state.queue.queued_count() > max_unsorted_queued || !state.queue.any_unsorted())) {
            state.queue.flush_until(reached);
            state.queue.set_last_flush_limit(reached);
        } else if ((state.spe == nullptr || state.spe->cpus().empty()) && only_frame_index_left(state.sources)) {
            // The CPUs' pieces interleave, so the queue is rarely sorted; but no piece of the
            // frame index pushes below its own time, so what lies in the spans before the
            // current one is final. Handing it on keeps the queue to a few spans instead of the
            // whole capture. SPE records wait for their CPU's time and channel handlers may push
            // below their pieces' times: with either, the queue waits as it did.
            state.queue.flush_before_bucket_of(reached);
        }
        progress.piece_done(done);
        if (state.cancelled()) {
            return false;
        }
    }

    process_spe_data_until(state, std::numeric_limits<std::int64_t>::max());
    state.queue.flush_all();
    if (state.end_of_stream) {
        state.end_of_stream();
    }
    return true;
}

}
