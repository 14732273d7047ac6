#pragma once

#include "core/codec/byte_cursor.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/pass_one/frame_address.hpp"
#include "zqcformat/pass_one/vm_event_consumer_and_state.hpp"

#include <cstdint>
#include <map>

namespace corvane::zqcformat::codec::pellux {

/// Pass one of proc frames: registers the perf attributes and sample ids, keeps the kernel
/// symbols, tracepoint formats and metric links, and indexes the frame for pass two, timed by
/// its records' capture times.
class record_consumer_t {
public:
    record_consumer_t(const capture::detail::capture_xml_properties_t& properties,
                      pass_one::vm_event_consumer_and_state_t& state) noexcept
        : properties_(properties), state_(state)
    {
    }

    /// Consumes the whole frame; cursor stands after the type byte.
    void consume_proc_frame(const state::frame_address_t& frame_address, corvane::codec::byte_cursor_t& cursor);

private:
    void consume_legacy_keys(corvane::codec::byte_cursor_t& cursor);
    void consume_metric_event_key(corvane::codec::byte_cursor_t& cursor);
    /// Indexes the frame under a record's capture time: timed when it is not negative.
    void index_frame(const state::frame_address_t& frame_address, std::int64_t capture_time);
    void index_frame_untimed(const state::frame_address_t& frame_address);

    const capture::detail::capture_xml_properties_t& properties_;
    pass_one::vm_event_consumer_and_state_t& state_;
};

/// A keys record after its tag: id -> key, the first pair of a repeated id winning.
std::map<std::uint64_t, std::int32_t> read_key_value_map(corvane::codec::byte_cursor_t& cursor);

}
