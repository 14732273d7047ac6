#pragma once

#include "data-source/perf/types.hpp"

#include <cstdint>

namespace corvane::ds::perf {

/// One Linux perf_event_attr, the fields up to its 120-byte revision; fields of a shorter
/// revision are 0 and those of a longer one are not kept.
struct perf_event_attr_t {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::uint64_t config = 0;
    std::uint64_t sample_period = 0;
    std::uint64_t sample_type = 0;
    std::uint64_t read_format = 0;
    std::uint64_t flag_bits = 0;
    std::uint32_t wakeup_watermark = 0;
    std::uint32_t bp_type = 0;
    std::uint64_t config1 = 0;
    std::uint64_t config2 = 0;
    std::uint64_t branch_sample_type = 0;
    std::uint64_t sample_regs_user = 0;
    std::uint32_t sample_stack_user = 0;
    std::int32_t clockid = 0;
    std::uint64_t sample_regs_intr = 0;
    std::uint32_t aux_watermark = 0;
    std::uint16_t sample_max_stack = 0;
    std::uint16_t reserved2 = 0;
    std::uint32_t aux_sample_size = 0;
    std::uint32_t reserved3 = 0;

    friend bool operator==(const perf_event_attr_t&, const perf_event_attr_t&) = default;

    /// True when sample_type has every bit of bits.
    [[nodiscard]] constexpr bool has_sample(std::uint64_t bits) const noexcept
    {
        return (sample_type & bits) == bits;
    }

    /// True when the flag word has every bit of bits.
    [[nodiscard]] constexpr bool has_flag(std::uint64_t bits) const noexcept
    {
        return (flag_bits & bits) == bits;
    }

    /// Record times are on the chosen clock (the monotonic clock) rather than the perf clock.
    [[nodiscard]] constexpr bool uses_clockid() const noexcept
    {
        return has_flag(perf_attrib_flags_t::use_clockid);
    }
};

}
