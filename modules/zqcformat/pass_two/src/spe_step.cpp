#include "zqcformat/pass_two/spe_step.hpp"

#include <stdexcept>

namespace corvane::zqcformat::pass_two {

void process_spe_data_until(vm_pass_two_state_t& state, std::int64_t /*limit*/)
{
    for (const auto& [vm, cpus] : state.aux_ranges) {
        for (const auto& [cpu, ranges] : cpus) {
            if (!ranges.empty()) {
                throw std::runtime_error("SPE decoding is not available in this build");
            }
        }
    }
}

}
