#pragma once

#include "captures/captured_xml.hpp"
#include "core/codec/byte_cursor.hpp"
#include "core/codec_error.hpp"
#include "core/xml/events_xml.hpp"
#include "data-source/linux/kallsyms_parser.hpp"
#include "test_support/capture/frame.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/pass_one/capture_pass_one_record.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/perf_pass_one_frame_decoder.hpp"
#include "zqcformat/pass_one/vm_event_consumer_and_state.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace corvane::zqcformat::pass_one::testing {

/// The configuration of a perf capture of the given protocol version, without counters.
inline capture::detail::capture_xml_properties_t perf_properties(std::int32_t protocol_version = 920)
{
    corvane::xml::captured_xml_t captured;
    captured.protocol_type = capture_protocol_type_t::perf;
    captured.protocol_version = protocol_version;
    corvane::xml::counters_xml_t counters;
    const corvane::xml::events_xml_t events;
    return capture::detail::capture_xml_properties_t(captured, counters, events);
}

inline corvane::codec::byte_cursor_t cursor_over(const std::string& bytes)
{
    return corvane::codec::byte_cursor_t(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

/// Pass one of machine 0 of one capture: its state with the kernel symbol parser set up as
/// generation sets it, the capture-wide record and the frame decoder over them.
struct pass_one_fixture_t {
    explicit pass_one_fixture_t(std::int32_t protocol_version = 920) : properties(perf_properties(protocol_version))
    {
        state.trackers.kallsyms.set_parser(ds::lnx::kallsyms_parser_t(ds::lnx::kallsyms_line_pattern));
    }

    /// Decodes the frame as if it were the payload at file offset 4 of data file 0.
    void process(const test::frame_t& frame)
    {
        decoder.process_frame(address_of(frame), cursor_over(frame.payload));
    }

    static state::frame_address_t address_of(const test::frame_t& frame) { return {0, 4, frame.payload.size()}; }

    capture::detail::capture_xml_properties_t properties;
    state::frame_index_t index;
    vm_event_consumer_and_state_t state {index};
    capture_pass_one_record_t record;
    capture::perfprotocol::perf_pass_one_frame_decoder_t decoder {properties, state, record};
};

/// Expects a codec error of the code whose message is exactly the given one.
inline void expect_codec_error(const std::function<void()>& run, codec_error_t code, const std::string& message)
{
    try {
        run();
        ADD_FAILURE() << "no error, expected: " << message;
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), code) << e.what();
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}
