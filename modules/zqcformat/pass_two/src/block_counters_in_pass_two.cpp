#include "zqcformat/pass_two/block_counters_in_pass_two.hpp"

#include <stdexcept>

namespace corvane::zqcformat::pass_two {

void replay_block_counters(vm_pass_two_state_t& /*state*/, corvane::codec::byte_cursor_t& pairs,
                           std::int32_t /*device_no*/)
{
    if (!pairs.empty()) {
        throw std::runtime_error("Counter blocks in pass two are not available in this build");
    }
}

}
