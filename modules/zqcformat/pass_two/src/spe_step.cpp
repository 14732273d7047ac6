/*
 * Carries SPE processing forward to a time limit, or to its end when the limit is the largest
 * std::int64_t value.
 */
#include "zqcformat/pass_two/spe_step.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/pass_two/spe_data_processor.hpp"

#include <algorithm>
#include <limits>

namespace corvane::zqcformat::pass_two {

void process_spe_data_until(vm_pass_two_state_t& state, std::int64_t limit)
{
    if (state.spe == nullptr) {
        // Only a machine without AUX data goes without SPE processor.
        const bool no_aux_ranges = std::all_of(state.aux_ranges.begin(), state.aux_ranges.end(), [](const auto& vm) {
            return std::all_of(vm.second.begin(), vm.second.end(), [](const auto& cpu) { return cpu.second.empty(); });
        });
        // Without a processor, a single non-empty range list on one CPU of one VM is enough to
        // fail this check.
        CORVANE_CHECK(no_aux_ranges);
        return;
    }
    if (limit == std::numeric_limits<std::int64_t>::max()) {
        state.spe->finish();
    }
    else {
        state.spe->process_until(limit);
    }
}

}
