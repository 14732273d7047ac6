#include "zqcformat/pass_two/perf_records_in_pass_two.hpp"

#include <stdexcept>

namespace corvane::zqcformat::pass_two {

void dispatch_perf_records(vm_pass_two_state_t& /*state*/, corvane::codec::byte_cursor_t& records,
                           std::int32_t /*device_no*/)
{
    if (!records.empty()) {
        throw std::runtime_error("Perf records in pass two are not available in this build");
    }
}

}
