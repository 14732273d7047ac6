/*
 * Walks the capture's data files in order and feeds their frames to the pass one decoder. A file
 * is a sequence of frames, each a four-byte length followed by that many bytes. run_pass_one maps
 * each file and split_data_file cuts it, passing the visitor first the payload, then the bytes
 * consumed so far. The answer to that second call carries cancellation back, so both functions
 * return false when the walk was stopped.
 */
#include "zqcformat/pass_one/data_file_walk.hpp"

#include "core/codec_error.hpp"
#include "zqcformat/pass_one/page_prefetcher.hpp"
#include "zqcformat/pass_one/perf_pass_one_frame_decoder.hpp"

#include <limits>

namespace corvane::zqcformat::capture::perfprotocol {

namespace {

// Assembles the little-endian length byte by byte, so neither alignment nor the host's byte order
// matters: hex bytes 10 01 00 00 give 272.
std::uint32_t read_length_word(const std::byte* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
        | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

/// Hands a file's frames to the decoder and reports progress and cancellation between them.
class pass_one_visitor_t final : public data_file_frame_visitor_t {
public:
    pass_one_visitor_t(perf_pass_one_frame_decoder_t& decoder,
                       progress_monitor_t<zqcformat_progress_step_t>& progress,
                       const cancellation_predicate_t& cancelled,
                       std::uint64_t file_size) noexcept
        : decoder_(decoder), progress_(progress), cancelled_(cancelled), file_size_(file_size)
    {
    }

    void on_frame(const state::frame_address_t& frame_address, std::span<const std::byte> payload) override
    {
        decoder_.process_frame(frame_address, corvane::codec::byte_cursor_t(payload));
    }

    bool after_frame(std::uint64_t consumed) override
    {
        progress_.update(consumed, file_size_);
        return !cancelled_();
    }

private:
    perf_pass_one_frame_decoder_t& decoder_;
    progress_monitor_t<zqcformat_progress_step_t>& progress_;
    const cancellation_predicate_t& cancelled_;
    std::uint64_t file_size_;
};

}

// Files are numbered from 0 without gaps: with 0, 1 and 3 present the count is 2.
std::uint32_t count_data_files(const data_mapping_set_t& data_files)
{
    std::uint32_t count = 0;
    while (count < std::numeric_limits<std::uint32_t>::max() && data_files.exists(count)) {
        ++count;
    }
    return count;
}

bool split_data_file(std::uint32_t file_index, std::span<const std::byte> file, data_file_frame_visitor_t& visitor)
{
    std::uint64_t offset = 0;
    std::uint64_t remaining = file.size();
    while (remaining >= 4) {
        const std::uint32_t length = read_length_word(file.data() + offset);
        remaining -= 4;
        // This must come before subspan, which does not check its bounds; remaining already
        // excludes the length word.
        if (length > remaining) {
            throw codec_exception_t(codec_error_t::input_too_short, "Data frame length is larger than remaining frame size");
        }
        // An empty frame has nothing to decode but still reports progress and can be cancelled.
        if (length > 0) {
            visitor.on_frame({file_index, offset + 4, length}, file.subspan(offset + 4, length));
        }
        remaining -= length;
        // A frame at 0 of length 10 has its payload at 4 and the next length word at 14.
        offset += 4 + std::uint64_t {length};
        if (!visitor.after_frame(offset)) {
            return false;
        }
    }
    return true;
}

bool run_pass_one(perf_pass_one_frame_decoder_t& decoder,
                  data_mapping_set_t& data_files,
                  std::uint32_t file_count,
                  progress_monitor_t<zqcformat_progress_step_t>& progress,
                  const cancellation_predicate_t& cancelled,
                  page_prefetcher_t* prefetcher)
{
    for (std::uint32_t index = 0; index < file_count; ++index) {
        progress.update_step(zqcformat_progress_step_t::pass_one, index, file_count);
        const std::span<const std::byte> file = data_files.get_mapping(index);
        if (prefetcher != nullptr) {
            prefetcher->add(file);
        }
        pass_one_visitor_t visitor(decoder, progress, cancelled, file.size());
        // A file without frames never reaches after_frame, so cancellation is asked for here too.
        if (!split_data_file(index, file, visitor) || cancelled()) {
            return false;
        }
    }
    progress.update_step(zqcformat_progress_step_t::pass_one, file_count, file_count);
    return !cancelled();
}

}
