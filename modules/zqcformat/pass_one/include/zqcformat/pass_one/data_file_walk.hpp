#pragma once

#include "captures/zqcformat_progress_step.hpp"
#include "core/cancellation_predicate.hpp"
#include "core/progress_monitor.hpp"
#include "zqcformat/capture/data_mapping_set.hpp"
#include "zqcformat/pass_one/frame_address.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::zqcformat::capture::perfprotocol {

class page_prefetcher_t;
class perf_pass_one_frame_decoder_t;

/// The number of data files of the capture: indexes 0, 1, ... up to the first whose file is
/// missing, not a regular file or empty; files after that gap are never read.
std::uint32_t count_data_files(const data_mapping_set_t& data_files);

/// Receives the frames of one data file in file order.
class data_file_frame_visitor_t {
public:
    virtual ~data_file_frame_visitor_t() = default;
    /// A frame of non-zero length; payload lies inside the file.
    virtual void on_frame(const state::frame_address_t& frame_address, std::span<const std::byte> payload) = 0;
    /// After every frame, an empty one included: consumed is the file offset just past it.
    /// Returning false stops the walk.
    virtual bool after_frame(std::uint64_t consumed) = 0;
};

/// Splits one data file into its length-prefixed frames. A length word larger than the rest of
/// the file is codec error 2 "Data frame length is larger than remaining frame size"; up to
/// three bytes after the last frame are ignored. Returns false when the visitor stopped it.
bool split_data_file(std::uint32_t file_index, std::span<const std::byte> file, data_file_frame_visitor_t& visitor);

/// Pass one over data files 0 to file_count - 1 in order: every frame to the decoder, progress
/// of the pass-one step per file and within each file (ending with done = total = file_count),
/// and the cancellation flag tested after every frame and every file. Returns false when
/// cancellation stopped it. A prefetcher, when given, is handed each file as its walk starts.
bool run_pass_one(perf_pass_one_frame_decoder_t& decoder,
                  data_mapping_set_t& data_files,
                  std::uint32_t file_count,
                  progress_monitor_t<zqcformat_progress_step_t>& progress,
                  const cancellation_predicate_t& cancelled,
                  page_prefetcher_t* prefetcher = nullptr);

}
