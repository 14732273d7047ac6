#pragma once

#include "test_support/capture/perf_abi.hpp"

#include <cstdint>
#include <string>

namespace corvane::test {

/// The perf_event_attr of a pea proc record, field by field as the kernel lays it out, up to its
/// 136-byte revision. `bytes` writes `size` bytes: a smaller size cuts the structure, a larger one
/// appends zeros. The defaults describe a user-space CPU clock event sampling IP, TID, TIME,
/// CALLCHAIN, CPU and PERIOD with its side-band records and sample_id_all.
struct pea_t {
    std::uint32_t type = 1;
    std::uint32_t size = 120;
    std::uint64_t config = 0;
    std::uint64_t sample_period = 1000000;
    std::uint64_t sample_type = perf_abi::sample_ip | perf_abi::sample_tid | perf_abi::sample_time
                                | perf_abi::sample_callchain | perf_abi::sample_cpu | perf_abi::sample_period;
    std::uint64_t read_format = 0;
    std::uint64_t flag_bits = perf_abi::flag_disabled | perf_abi::flag_inherit | perf_abi::flag_exclude_kernel
                              | perf_abi::flag_exclude_hv | perf_abi::flag_mmap | perf_abi::flag_comm
                              | perf_abi::flag_enable_on_exec | perf_abi::flag_task | perf_abi::flag_sample_id_all
                              | perf_abi::flag_mmap2 | perf_abi::flag_comm_exec;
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
    std::uint64_t sig_data = 0;
    std::uint64_t config3 = 0;

    bool has(std::uint64_t sample_bits) const noexcept { return (sample_type & sample_bits) == sample_bits; }
    bool has_flag(std::uint64_t flag) const noexcept { return (flag_bits & flag) == flag; }

    /// The structure's first `size` bytes, little-endian, zero-extended past 136 bytes.
    std::string bytes() const;
};

}
