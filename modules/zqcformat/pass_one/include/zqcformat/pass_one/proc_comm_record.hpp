#pragma once

#include "core/codec/byte_cursor.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"

#include <cstdint>
#include <string>

namespace corvane::zqcformat::codec::pellux {

/// A comm proc record: a thread's name and the image it runs.
struct proc_comm_record_t {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::string image;
    std::string comm;
};

/// Reads a comm record after its tag. Daemons of perf protocol versions 810 to 829 sent the
/// name in the image field, so there a record with an image and no comm has its image taken
/// as the comm; both passes read comm records through this.
proc_comm_record_t read_proc_comm_record(const capture::detail::capture_xml_properties_t& properties,
                                         corvane::codec::byte_cursor_t& cursor);

}
