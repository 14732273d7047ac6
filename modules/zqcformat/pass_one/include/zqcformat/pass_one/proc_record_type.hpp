#pragma once

#include <cstdint>

namespace corvane::zqcformat::codec::pellux {

/// The tags of the records of a proc frame; both passes read them.
enum class proc_record_type_t : std::int32_t {
    pea = 1,
    keys = 2,
    tracepoint_format = 3,
    memmap = 4,
    comm = 5,
    legacy_keys = 6,
    online = 7,
    offline = 8,
    kallsyms = 9,
    counter = 10,
    ftrace_header_page = 11,
    ftrace_header_event = 12,
    metric_event_key = 13,
};

}
