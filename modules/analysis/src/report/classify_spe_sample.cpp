/*
 * Splits the latency of one SPE sample into issue, translation and execution, reading counters 0
 * to 2 and deriving execution as the rest.
 */
#include "analysis/report/classify_spe_sample.hpp"

namespace corvane::analysis::report {
namespace {

constexpr std::uint16_t overflow = 4095;

}

spe_latencies_t spe_latencies(const profile::spe_sample_values_t& values) noexcept
{
    spe_latencies_t l;
    for (const profile::spe_counter_t& counter : values.counters) {
        switch (counter.index) {
        case 0:
            l.total = counter.value;
            break;
        case 1:
            l.issue = counter.value;
            break;
        case 2:
            l.translation = counter.value;
            break;
        default:
            break;
        }
    }
    if (l.total >= overflow || l.issue >= overflow || l.translation >= overflow) {
        return {1, 0, 0, 0, 0};
    }
    // Total 100, issue 30 and translation 20 leave 50; std::min keeps the result at 0 when the
    // parts exceed the total.
    l.execution = l.total - std::min(l.total, l.issue + l.translation);
    return l;
}

}
