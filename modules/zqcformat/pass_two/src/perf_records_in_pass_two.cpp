#include "zqcformat/pass_two/perf_records_in_pass_two.hpp"

#include "zqcformat/pass_two/perf_record_dispatcher.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::zqcformat::pass_two {

void dispatch_perf_records(vm_pass_two_state_t& state, corvane::codec::byte_cursor_t& records, std::int32_t device_no)
{
    if (records.empty()) {
        return;
    }
    // Whoever builds the state gives it its dispatcher (generation always does); a state
    // without one is a fault of its builder, not of the capture.
    CORVANE_CHECK(state.perf_records != nullptr);
    state.perf_records->consume_block(records.rest(), static_cast<std::uint32_t>(device_no));
    records.position = records.end;
}

}
