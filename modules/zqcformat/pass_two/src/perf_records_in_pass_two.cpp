#include "zqcformat/pass_two/perf_records_in_pass_two.hpp"

#include "zqcformat/pass_two/perf_record_dispatcher.hpp"

#include <stdexcept>

namespace corvane::zqcformat::pass_two {

void dispatch_perf_records(vm_pass_two_state_t& state, corvane::codec::byte_cursor_t& records, std::int32_t device_no)
{
    if (records.empty()) {
        return;
    }
    if (state.perf_records == nullptr) {
        throw std::runtime_error("Perf records in pass two are not available in this build");
    }
    state.perf_records->consume_block(records.rest(), static_cast<std::uint32_t>(device_no));
    records.position = records.end;
}

}
