#pragma once

// Pass one leaves the frame index for pass two: which pieces of which frames hold data, of which
// machine and CPU, and when each piece starts. After pass one, build_entries turns it into the
// time-sorted replay order. It holds pieces, not records: consecutive records of one CPU in one
// frame collapse into one entry, so its memory grows with the entries only.

#include "zqcformat/events/delta_timestamp.hpp"
#include "zqcformat/pass_one/chunked_store.hpp"
#include "zqcformat/pass_one/external_channel.hpp"
#include "zqcformat/pass_one/frame_address.hpp"
#include "zqcformat/pass_one/perf_aux_tracker.hpp"
#include "zqcformat/pass_one/timestamp_tuple.hpp"
#include "zqcformat/pass_one/vm_uid.hpp"

#include <compare>
#include <cstdint>
#include <map>
#include <vector>

namespace corvane::zqcformat::capture::perfprotocol {
class page_prefetcher_t;
}

namespace corvane::zqcformat::state {

class timestamp_mapper_t;

/// A piece [from_offset, end_offset) of a whole frame (a counter-block group, a proc frame).
struct whole_frame_piece_t {
    frame_address_t frame_address;
    /// The earliest time of the piece.
    timestamp_tuple_t timestamp;
    std::uint64_t from_offset = 0;
    std::uint64_t end_offset = 0;
    std::int32_t device_no = 0;
};

/// Contiguous perf records of one CPU within one perf data frame. Pass one keeps eight of these
/// per millisecond of a counter capture until the replay order is built, so the fields are as
/// narrow as their values: a frame's length is a 32-bit word, its records lie in it, and a range
/// holds at most 1001 records.
struct record_range_t {
    std::uint64_t frame_offset = 0;
    std::uint64_t earliest_time = 0;
    std::uint64_t latest_time = 0;
    std::uint32_t data_file = 0;
    std::uint32_t frame_length = 0;
    std::uint32_t records_offset_in_frame = 0;
    std::uint32_t records_length = 0;
    std::uint16_t record_count = 0;
    std::uint8_t earliest_clock = 0;
    std::uint8_t latest_clock = 0;

    [[nodiscard]] frame_address_t frame_address() const noexcept { return {data_file, frame_offset, frame_length}; }
    [[nodiscard]] timestamp_tuple_t earliest() const noexcept
    {
        return {static_cast<clock_source_t>(earliest_clock), earliest_time};
    }
    [[nodiscard]] timestamp_tuple_t latest() const noexcept
    {
        return {static_cast<clock_source_t>(latest_clock), latest_time};
    }
};

/// One perf record (or a run of them) within its frame.
struct record_address_t {
    std::uint64_t record_offset_in_frame = 0;
    std::uint64_t record_length = 0;
};

/// Bytes of one data file: a piece of an external channel's stream. Ordered by file, offset, length.
struct external_sub_frame_t {
    std::uint32_t data_file = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    friend auto operator<=>(const external_sub_frame_t&, const external_sub_frame_t&) = default;
};

/// The SPE AUX bytes of one spe_aux frame and where they sit in their CPU's AUX stream.
struct spe_aux_piece_t {
    std::uint32_t data_file = 0;
    /// File offset of the AUX bytes.
    std::uint64_t offset = 0;
    /// AUX bytes present in the frame.
    std::uint64_t length = 0;
    /// Position of the first byte in the device's AUX stream.
    std::uint64_t aux_offset = 0;
    /// The declared length.
    std::uint64_t aux_length = 0;

    friend bool operator==(const spe_aux_piece_t&, const spe_aux_piece_t&) = default;
};

/// Where an entry's bytes lie: a frame_address_t in 16 bytes, as the entry's length is a 32-bit
/// word (a frame's length, or its records' within it). Ordered as frame_address_t.
struct entry_frame_address_t {
    std::uint64_t offset = 0;
    std::uint32_t data_file = 0;
    std::uint32_t frame_length = 0;

    constexpr entry_frame_address_t() noexcept = default;
    constexpr entry_frame_address_t(std::uint32_t file, std::uint64_t at, std::uint64_t length) noexcept
        : offset(at), data_file(file), frame_length(static_cast<std::uint32_t>(length))
    {
    }
    constexpr entry_frame_address_t(const frame_address_t& address) noexcept
        : entry_frame_address_t(address.data_file, address.offset, address.frame_length)
    {
    }
    constexpr operator frame_address_t() const noexcept { return {data_file, offset, frame_length}; }

    friend constexpr bool operator==(const entry_frame_address_t&, const entry_frame_address_t&) = default;
    friend constexpr auto operator<=>(const entry_frame_address_t& a, const entry_frame_address_t& b) noexcept
    {
        return frame_address_t(a) <=> frame_address_t(b);
    }
};

/// One element of the replay order. The replay order holds nine entries per millisecond of a
/// counter capture until pass two ends, so each takes 48 bytes.
struct frame_index_entry_t {
    /// For a record range, the records themselves: {data file, frame offset + records offset, length}.
    entry_frame_address_t frame_address;
    vm_uid_t vm_uid = 0;
    delta_timestamp_t timestamp = delta_timestamp_t::zero;
    /// The piece within the frame; 0 and 0 for record ranges. A frame's length is a 32-bit word,
    /// so its pieces fit 32 bits.
    std::uint32_t from_offset = 0;
    std::uint32_t length = 0;
    /// The CPU for record ranges.
    std::int32_t device_no = 0;
    bool is_perf_records = false;

    friend bool operator==(const frame_index_entry_t&, const frame_index_entry_t&) = default;
};

class frame_index_t {
public:
    using whole_frame_pieces_t = std::map<vm_uid_t, std::vector<whole_frame_piece_t>>;
    using cpu_record_ranges_t = chunked_store_t<record_range_t>;
    using record_ranges_t = std::map<vm_uid_t, std::map<std::uint32_t, cpu_record_ranges_t>>;
    using external_sub_frames_t = std::map<external_channel_t, std::vector<external_sub_frame_t>>;
    using spe_aux_pieces_t = std::map<std::uint64_t, std::map<std::int32_t, std::vector<spe_aux_piece_t>>>;

    frame_index_t() = default;
    // The trackers refer to the index, and the index caches a pointer into its own maps.
    frame_index_t(const frame_index_t&) = delete;
    frame_index_t& operator=(const frame_index_t&) = delete;

    /// A whole-frame piece from offset_in_frame to the frame's end. The same frame and offset as
    /// the machine's last piece keeps the earlier timestamp; a later offset in the same frame ends
    /// the last piece there.
    void insert_frame(const frame_address_t& frame_address, vm_uid_t vm_uid, std::int32_t device_no,
                      std::uint64_t offset_in_frame, const timestamp_tuple_t& tuple);

    /// One perf record of a ring-buffer block; the frame's length and the record's end must fit
    /// 32 bits (an assertion failure otherwise). A record that continues the CPU's last range in the
    /// same frame joins it while the range holds at most 1000 records and spans less than a
    /// millisecond; one that ends where the range ends only widens its times; one that ends
    /// elsewhere inside it is an assertion failure.
    void add_records(const frame_address_t& frame_address, const record_address_t& record_address, vm_uid_t vm_uid,
                     const timestamp_tuple_t& tuple, std::uint32_t cpu);

    /// Maps the pages of each CPU's next ranges ahead of add_records on the prefetcher's thread;
    /// nullptr stops it. The prefetcher must outlive its use here.
    void set_prefetcher(capture::perfprotocol::page_prefetcher_t* prefetcher) noexcept { prefetcher_ = prefetcher; }

    /// A piece of an external channel; throws std::invalid_argument "Invalid sub-frame address"
    /// when it does not lie inside the frame.
    void add_sub_frame(const frame_address_t& frame_address, const external_channel_t& channel,
                       std::uint64_t offset_in_frame, std::uint64_t length);

    /// The AUX bytes of an spe_aux frame. aux_length 0 is ignored; a piece that overlaps the
    /// device's last one is an assertion failure; bytes outside the frame throw
    /// std::invalid_argument "Invalid sub-frame address".
    void add_aux_sub_frame(const frame_address_t& frame_address, std::uint64_t vm_key, std::int32_t device_no,
                           std::uint64_t aux_offset, std::uint64_t aux_length, std::uint64_t offset_in_frame,
                           std::uint64_t bytes_in_frame);

    [[nodiscard]] const whole_frame_pieces_t& whole_frame_pieces() const noexcept { return whole_frames_; }
    [[nodiscard]] const record_ranges_t& record_ranges() const noexcept { return record_ranges_; }
    [[nodiscard]] const external_sub_frames_t& external_sub_frames() const noexcept { return external_sub_frames_; }
    [[nodiscard]] const spe_aux_pieces_t& spe_aux_pieces() const noexcept { return spe_aux_pieces_; }

    /// Moves the external channel pieces out; the index keeps none.
    external_sub_frames_t take_external_sub_frames();

    /// The replay order: every whole-frame piece and record range with its mapped time, sorted by
    /// time, data file, offset, length and offset in frame. Along one CPU's records the times
    /// never decrease (a range takes the earliest time of any later range). Empties the
    /// whole-frame pieces and record ranges; the external and SPE pieces stay.
    /// The CPUs' ranges are prepared on up to helper_threads threads beside the caller's; a
    /// prefetcher, when given, maps the pages of the replay order before the merge writes them.
    /// Either way the result, and the exception of a failure, are those of a run on one thread.
    friend std::vector<frame_index_entry_t> build_entries(frame_index_t& index, const timestamp_mapper_t& mapper,
                                                          unsigned helper_threads,
                                                          capture::perfprotocol::page_prefetcher_t* prefetcher);

    /// The AUX positions and ranges of the perf AUX records, beside the SPE pieces.
    perf_aux_tracker_t aux;

private:
    cpu_record_ranges_t& ranges_of(vm_uid_t vm_uid, std::uint32_t cpu)
    {
        if (cached_ranges_ != nullptr && cached_vm_uid_ == vm_uid && cached_cpu_ == cpu) [[likely]] {
            return *cached_ranges_;
        }
        return find_ranges(vm_uid, cpu);
    }
    cpu_record_ranges_t& find_ranges(vm_uid_t vm_uid, std::uint32_t cpu);

    whole_frame_pieces_t whole_frames_;
    record_ranges_t record_ranges_;
    external_sub_frames_t external_sub_frames_;
    spe_aux_pieces_t spe_aux_pieces_;

    // Records of one block mostly share a CPU: remember the last (machine, CPU) vector. The
    // blocks of a frame come from the CPUs in turn: remember each CPU's vector of that machine
    // too, by number (below dense_cpu_limit).
    cpu_record_ranges_t* cached_ranges_ = nullptr;
    vm_uid_t cached_vm_uid_ = 0;
    std::uint32_t cached_cpu_ = 0;
    std::vector<cpu_record_ranges_t*> cached_cpus_;
    capture::perfprotocol::page_prefetcher_t* prefetcher_ = nullptr;
};

std::vector<frame_index_entry_t> build_entries(frame_index_t& index, const timestamp_mapper_t& mapper,
                                              unsigned helper_threads = 0,
                                              capture::perfprotocol::page_prefetcher_t* prefetcher = nullptr);

}
