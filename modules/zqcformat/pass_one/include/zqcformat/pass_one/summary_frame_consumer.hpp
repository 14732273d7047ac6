#pragma once

#include "core/codec/byte_cursor.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/pass_one/capture_pass_one_record.hpp"
#include "zqcformat/pass_one/perf_state_tracker.hpp"
#include "zqcformat/pass_one/vm_event_consumer_and_state.hpp"

#include <string_view>

namespace corvane::zqcformat::codec::pellux {

/// Pass one of a summary frame: the summary message goes to the machine's clock bookkeeping and
/// perf state and to the capture-wide record, core records to the record's core table. The
/// cursor stands after the type byte; the whole frame is consumed. A second summary message for
/// the machine is an assertion failure ("!summary_data").
void consume_summary_frame(const capture::detail::capture_xml_properties_t& properties,
                           pass_one::capture_pass_one_record_t& record,
                           pass_one::vm_event_consumer_and_state_t& state,
                           corvane::codec::byte_cursor_t& cursor);

/// The kernel release of a uname line ("<system> <host> <release> ..."), when it reads as
/// major.minor[.patch]; all zero and not known otherwise. A number too large for 32 bits throws
/// the integer parser's error.
state::kernel_version_t parse_uname_kernel_version(std::string_view uname);

}
