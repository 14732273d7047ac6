#pragma once

#include <cstdint>

/// Bits and numbers of the Linux perf_event interface as the perf decoders use them.
namespace corvane::ds::perf {

/// A perf sample id, as the kernel gives it to an event instance.
using perf_event_id_t = std::uint64_t;

/// Bits of perf_event_attr.sample_type.
struct perf_sample_type_t {
    static constexpr std::uint64_t ip = 1u << 0;
    static constexpr std::uint64_t tid = 1u << 1;
    static constexpr std::uint64_t time = 1u << 2;
    static constexpr std::uint64_t addr = 1u << 3;
    static constexpr std::uint64_t read = 1u << 4;
    static constexpr std::uint64_t callchain = 1u << 5;
    static constexpr std::uint64_t id = 1u << 6;
    static constexpr std::uint64_t cpu = 1u << 7;
    static constexpr std::uint64_t period = 1u << 8;
    static constexpr std::uint64_t stream_id = 1u << 9;
    static constexpr std::uint64_t raw = 1u << 10;
    static constexpr std::uint64_t branch_stack = 1u << 11;
    static constexpr std::uint64_t regs_user = 1u << 12;
    static constexpr std::uint64_t stack_user = 1u << 13;
    static constexpr std::uint64_t weight = 1u << 14;
    static constexpr std::uint64_t data_src = 1u << 15;
    static constexpr std::uint64_t identifier = 1u << 16;

    /// The bits that place the id words of a record: every attribute of a machine shares them.
    static constexpr std::uint64_t id_bits = ip | tid | time | addr | id | cpu | stream_id | identifier;
};

/// Bits of perf_event_attr's flag word.
struct perf_attrib_flags_t {
    static constexpr std::uint64_t disabled = 1ull << 0;
    static constexpr std::uint64_t inherit = 1ull << 1;
    static constexpr std::uint64_t mmap = 1ull << 8;
    static constexpr std::uint64_t comm = 1ull << 9;
    static constexpr std::uint64_t freq = 1ull << 10;
    static constexpr std::uint64_t task = 1ull << 13;
    static constexpr std::uint64_t mmap_data = 1ull << 17;
    static constexpr std::uint64_t sample_id_all = 1ull << 18;
    static constexpr std::uint64_t exclude_callchain_kernel = 1ull << 21;
    static constexpr std::uint64_t exclude_callchain_user = 1ull << 22;
    static constexpr std::uint64_t mmap2 = 1ull << 23;
    static constexpr std::uint64_t use_clockid = 1ull << 25;
    static constexpr std::uint64_t context_switch = 1ull << 26;

    /// The flags that make the kernel write side-band records, which need a sample_id trailer.
    static constexpr std::uint64_t side_band = mmap | comm | task | mmap_data | mmap2 | context_switch;
};

/// Bits of perf_event_attr.read_format; larger values are not understood.
struct perf_read_format_t {
    static constexpr std::uint64_t total_time_enabled = 1u << 0;
    static constexpr std::uint64_t total_time_running = 1u << 1;
    static constexpr std::uint64_t id = 1u << 2;
    static constexpr std::uint64_t group = 1u << 3;
    static constexpr std::uint64_t lost = 1u << 4;
    static constexpr std::uint64_t max_value = 31;
};

/// perf_event_attr.type values the decoders tell apart.
struct perf_type_id_t {
    static constexpr std::uint32_t hardware = 0;
    static constexpr std::uint32_t software = 1;
    static constexpr std::uint32_t tracepoint = 2;
};

/// Types of ring-buffer records; above 0x7FFF are the capture daemon's own.
enum class perf_record_type_t : std::uint32_t {
    mmap = 1,
    lost = 2,
    comm = 3,
    exit = 4,
    throttle = 5,
    unthrottle = 6,
    fork = 7,
    read = 8,
    sample = 9,
    mmap2 = 10,
    aux = 11,
    itrace_start = 12,
    lost_samples = 13,
    switch_record = 14,
    switch_cpu_wide = 15,
    daemon_kallsyms = 0x8001,
};

inline constexpr std::uint32_t max_kernel_record_type = 0x7FFF;
inline constexpr std::uint32_t last_handled_record_type = 15;

/// Bits of a record header's misc field.
struct perf_record_misc_t {
    static constexpr std::uint16_t cpumode_mask = 7;
    static constexpr std::uint16_t mmap_data = 1u << 13;
    static constexpr std::uint16_t comm_exec = 1u << 13;
    static constexpr std::uint16_t switch_out = 1u << 13;
    static constexpr std::uint16_t switch_out_preempt = 1u << 14;
};

/// The register set a sample's user registers were taken in.
enum class perf_sample_regs_abi_t : std::uint64_t {
    none = 0,
    abi_32 = 1,
    abi_64 = 2,
};

/// Call-chain context markers: reserved values at the top of the 64-bit range that say whose
/// frames follow.
struct perf_context_t {
    static constexpr std::uint64_t hv = static_cast<std::uint64_t>(-32);
    static constexpr std::uint64_t kernel = static_cast<std::uint64_t>(-128);
    static constexpr std::uint64_t user = static_cast<std::uint64_t>(-512);
    static constexpr std::uint64_t guest = static_cast<std::uint64_t>(-2048);
    static constexpr std::uint64_t guest_kernel = static_cast<std::uint64_t>(-2176);
    static constexpr std::uint64_t guest_user = static_cast<std::uint64_t>(-2560);
};

/// Whether a call-chain entry is a context marker (one of the values -4095 to -1).
[[nodiscard]] constexpr bool is_perf_context_marker(std::uint64_t entry) noexcept
{
    return entry >= 0xFFFFFFFFFFFFF001ull;
}

}
