/*
 * Reads a thread's pid, tid, image and name from a proc comm record, and moves the name into place
 * for daemons that sent it in the image field.
 */
#include "zqcformat/pass_one/proc_comm_record.hpp"

#include "core/codec/read_packed_int.hpp"
#include "core/codec/read_text.hpp"

#include <utility>

namespace corvane::zqcformat::codec::pellux {

namespace {

// Holds for the perf protocol only, with both ends included: 810 and 829 match, 830 does not.
bool is_old_daemon(const capture::detail::capture_xml_properties_t& properties)
{
    // The effective version: a development daemon's negative version stands for the release
    // version in its last digits.
    return properties.protocol_type == capture_protocol_type_t::perf && properties.effective_protocol_version >= 810
        && properties.effective_protocol_version <= 829;
}

}

proc_comm_record_t read_proc_comm_record(const capture::detail::capture_xml_properties_t& properties,
                                         corvane::codec::byte_cursor_t& cursor)
{
    proc_comm_record_t record;
    record.pid = static_cast<std::uint32_t>(corvane::codec::read_packed_int("proc.record.comm.pid", cursor));
    record.tid = static_cast<std::uint32_t>(corvane::codec::read_packed_int("proc.record.comm.tid", cursor));
    record.image = corvane::codec::read_nul_terminated_string(cursor);
    record.comm = corvane::codec::read_nul_terminated_string(cursor);
    if (is_old_daemon(properties) && !record.image.empty() && record.comm.empty()) {
        // An image of "bash" with an empty comm becomes comm "bash" and no image.
        record.comm = std::move(record.image);
        // A moved-from string has unspecified contents, so it is cleared explicitly.
        record.image.clear();
    }
    return record;
}

}
