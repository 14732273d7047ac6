#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/model/unique_thread_id.hpp"
#include "db/codec/codec.hpp"
#include "zqcformat/events/spe_record_event.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvane::analysis::db::write {

/// What an SPE record says after its pc was resolved, in record order.
struct spe_record_body_t {
    /// The pc's file offset in its mapping, or the address itself without one.
    std::uint64_t address = 0;
    /// The mapping's executable path id, 2 for the kernel, -1 without.
    std::int64_t path = -1;
    /// Bits 56-63 of the sampled pc.
    std::uint8_t pc_flags = 0;
    zqcformat::pass_two::spe_record_counters_t counters;
    std::uint64_t events = 0;
    std::uint16_t data_source = 0;
    std::uint8_t operation_class = 0;
    std::uint8_t operation_subclass = 0;
    std::uint8_t present = 0;
    /// Nanoseconds since the same thread's previous record; never negative.
    std::optional<std::uint64_t> interval;
};

/// The largest encoding of a record: cpu, utid and the body.
[[nodiscard]] std::size_t spe_record_size_bound(const spe_record_body_t& body) noexcept;

/// Writes the body after the cpu and utid: address, path, flags, the counters (count, then index
/// byte and value each), events, data source, operation class and subclass, present flags, and
/// the interval behind a presence byte.
corvane::db::codec::output_span_t encode_spe_record(corvane::db::codec::output_span_t out, const spe_record_body_t& body);

/// The SPE sample stream of the machine (key 13).
class db_spe_event_streams_t {
public:
    /// Creates directory 13 and its stream.
    explicit db_spe_event_streams_t(capture_db_root_t& root);

    void write(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, const spe_record_body_t& body);

    std::uint64_t record_count() const noexcept { return sequence; }

private:
    capture_db_stream_t stream;
    std::uint64_t sequence = 0;
};

}
