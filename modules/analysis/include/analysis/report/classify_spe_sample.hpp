#pragma once

#include "analysis/profile/spe_sample.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <cstdint>

namespace corvane::analysis::report {

/// The latencies of one SPE sample as the SPE columns count them. A sample whose total, issue or
/// translation latency reached 4095 overflowed: its latencies count as 0. A sample without
/// latency counters did not overflow and has latencies of 0.
struct spe_latencies_t {
    std::uint32_t overflowed = 0;
    std::uint32_t total = 0;
    std::uint32_t issue = 0;
    std::uint32_t translation = 0;
    /// What the total leaves after issue and translation, never below 0.
    std::uint32_t execution = 0;
};

spe_latencies_t spe_latencies(const profile::spe_sample_values_t& values) noexcept;

namespace spe_classification {

// Bits of the presence byte.
inline constexpr std::uint8_t events_valid = 1;
inline constexpr std::uint8_t data_source_valid = 2;
inline constexpr std::uint8_t operation_valid = 4;

/// The base key of the load family of a data source, or 0 for a source the columns do not name.
constexpr std::uint64_t load_source_family(std::uint16_t data_source) noexcept
{
    switch (data_source) {
    case 0:
        return 79;
    case 8:
        return 83;
    case 9:
        return 87;
    case 10:
        return 91;
    case 11:
        return 95;
    case 12:
        return 99;
    case 13:
        return 103;
    case 14:
        return 107;
    default:
        return 0;
    }
}

/// The base key of a load's or store's subclass family among the bases given in the order
/// general purpose, atomic/acquire-release/exclusive, FP/SIMD, SVE, other.
constexpr std::uint64_t subclass_family(std::uint8_t subclass, const std::uint64_t (&bases)[5]) noexcept
{
    if (subclass <= 1) {
        return bases[0];
    }
    if ((subclass & 0xE2) == 2) {
        return bases[1];
    }
    if (subclass == 4 || subclass == 5) {
        return bases[2];
    }
    if ((subclass & 0x0A) == 8) {
        return bases[3];
    }
    return bases[4];
}

}

/// Adds what one SPE sample contributes to the raw SPE counters, as add(key, value) calls: the
/// time delta, the sample and its latencies, then the families of its operation class, events
/// and data source. An operation class other than 0, 1 and 2 is a broken invariant.
template <typename Add>
void classify_spe_sample(const profile::spe_sample_values_t& values, Add&& add)
{
    using namespace spe_classification;
    const spe_latencies_t l = spe_latencies(values);
    // A family of four: the samples, the overflowed ones, then the two latency sums.
    const auto family = [&](std::uint64_t base) {
        add(base, 1);
        add(base + 1, l.overflowed);
        add(base + 3, l.issue);
        add(base + 2, l.execution);
    };
    // The two families whose issue sum comes first.
    const auto issue_first_family = [&](std::uint64_t base) {
        add(base, 1);
        add(base + 1, l.overflowed);
        add(base + 2, l.issue);
        add(base + 3, l.execution);
    };

    if (values.time_delta) {
        // The whole delta: a gap of 2^32 ns or more between two samples is no less real.
        add(0, *values.time_delta);
        add(1, 1);
    }
    add(2, 1);
    add(3, l.overflowed);
    add(4, l.total);
    add(5, l.issue);
    add(6, l.translation);
    add(7, l.execution);
    if (l.overflowed != 0 || l.total == 0) {
        add(8, 0);
        add(9, 0);
        add(10, 0);
    }
    else {
        add(8, std::uint32_t{l.issue * 65536u / l.total});
        add(9, std::uint32_t{l.translation * 65536u / l.total});
        add(10, std::uint32_t{l.execution * 65536u / l.total});
    }
    if ((values.presence & operation_valid) == 0) {
        return;
    }
    const bool events = (values.presence & events_valid) != 0;
    const auto event = [&](unsigned bit) { return events && (values.events >> bit & 1) != 0; };
    const std::uint8_t subclass = values.operation_subclass;
    switch (values.operation_class) {
    case 0:
        if ((subclass & 0x89) == 8) {
            family(15);
            if (event(18)) {
                family(19);
            }
        }
        else {
            family(11);
        }
        return;
    case 2:
        family(23);
        if (event(7)) {
            family(27);
        }
        return;
    case 1:
        if (event(4)) {
            add(123, 1);
            if (event(5)) {
                issue_first_family(124);
            }
            else {
                for (std::uint64_t key = 124; key < 128; ++key) {
                    add(key, 0);
                }
            }
        }
        if (event(11)) {
            issue_first_family(128);
        }
        if ((subclass & 1) != 0) {
            family(55);
            if (event(2) && !event(3)) {
                family(115);
            }
            if (event(8) && !event(9)) {
                family(119);
            }
            static constexpr std::uint64_t store_bases[5] = {63, 75, 59, 71, 67};
            family(subclass_family(subclass, store_bases));
        }
        else {
            family(31);
            if ((values.presence & data_source_valid) != 0) {
                if (const std::uint64_t base = load_source_family(values.data_source); base != 0) {
                    family(base);
                }
            }
            if (event(10)) {
                family(111);
            }
            static constexpr std::uint64_t load_bases[5] = {39, 51, 35, 47, 43};
            family(subclass_family(subclass, load_bases));
        }
        return;
    default:
        CORVANE_FAIL("Unexpected operation_type.klass");
    }
}

}
