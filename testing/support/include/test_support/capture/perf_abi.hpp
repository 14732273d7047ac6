/*
 * Names the bit masks and numbers of the Linux perf interface as compile-time constants, so there
 * is no state and no call order. Sample, format, flag and branch constants are single bits to be
 * joined with |, as the defaults of pea_t join them into sample_type and flag_bits. Record types
 * are plain numbers and must be compared whole: 9 & 1 is not 0, so a mask test would take a sample
 * for an mmap record. The values are fixed by the kernel's ABI, and changing one changes the bytes
 * that records are built from.
 */
#pragma once

#include <cstdint>

/// The numbers of the Linux perf interface that the capture writer lays out records with.
namespace corvane::test::perf_abi {

// perf_event_attr::sample_type
inline constexpr std::uint64_t sample_ip = 1U << 0;
inline constexpr std::uint64_t sample_tid = 1U << 1;
inline constexpr std::uint64_t sample_time = 1U << 2;
inline constexpr std::uint64_t sample_addr = 1U << 3;
inline constexpr std::uint64_t sample_read = 1U << 4;
inline constexpr std::uint64_t sample_callchain = 1U << 5;
inline constexpr std::uint64_t sample_id = 1U << 6;
inline constexpr std::uint64_t sample_cpu = 1U << 7;
inline constexpr std::uint64_t sample_period = 1U << 8;
inline constexpr std::uint64_t sample_stream_id = 1U << 9;
inline constexpr std::uint64_t sample_raw = 1U << 10;
inline constexpr std::uint64_t sample_branch_stack = 1U << 11;
inline constexpr std::uint64_t sample_regs_user = 1U << 12;
inline constexpr std::uint64_t sample_stack_user = 1U << 13;
inline constexpr std::uint64_t sample_weight = 1U << 14;
inline constexpr std::uint64_t sample_data_src = 1U << 15;
// Despite its high bit, the kernel writes this id first in a sample and last in a sample_id
// trailer, so it can be found before the event's other fields are known.
inline constexpr std::uint64_t sample_identifier = 1U << 16;
inline constexpr std::uint64_t sample_transaction = 1U << 17;
inline constexpr std::uint64_t sample_regs_intr = 1U << 18;
inline constexpr std::uint64_t sample_phys_addr = 1U << 19;

// perf_event_attr::read_format
inline constexpr std::uint64_t format_total_time_enabled = 1U << 0;
inline constexpr std::uint64_t format_total_time_running = 1U << 1;
inline constexpr std::uint64_t format_id = 1U << 2;
// Changes the layout of read values: the number of events comes first, then the times, then one
// entry per event.
inline constexpr std::uint64_t format_group = 1U << 3;
inline constexpr std::uint64_t format_lost = 1U << 4;

// Bits of the flag word of perf_event_attr.
inline constexpr std::uint64_t flag_disabled = 1U << 0;
inline constexpr std::uint64_t flag_inherit = 1U << 1;
inline constexpr std::uint64_t flag_exclude_kernel = 1U << 5;
inline constexpr std::uint64_t flag_exclude_hv = 1U << 6;
inline constexpr std::uint64_t flag_mmap = 1U << 8;
inline constexpr std::uint64_t flag_comm = 1U << 9;
// With this bit the kernel takes the sample_period field as a frequency.
inline constexpr std::uint64_t flag_freq = 1U << 10;
inline constexpr std::uint64_t flag_enable_on_exec = 1U << 12;
inline constexpr std::uint64_t flag_task = 1U << 13;
inline constexpr std::uint64_t flag_mmap_data = 1U << 17;
inline constexpr std::uint64_t flag_sample_id_all = 1U << 18;
inline constexpr std::uint64_t flag_mmap2 = 1U << 23;
inline constexpr std::uint64_t flag_comm_exec = 1U << 24;
inline constexpr std::uint64_t flag_use_clockid = 1U << 25;
// The shift is done in unsigned int before widening, so a flag at bit 32 or above needs a 64-bit
// literal.
inline constexpr std::uint64_t flag_context_switch = 1U << 26;

// perf_event_attr::branch_sample_type: a hardware index word precedes the branch entries.
inline constexpr std::uint64_t branch_hw_index = 1U << 17;

// perf_event_header::type
inline constexpr std::uint32_t record_mmap = 1;
inline constexpr std::uint32_t record_lost = 2;
inline constexpr std::uint32_t record_comm = 3;
inline constexpr std::uint32_t record_exit = 4;
inline constexpr std::uint32_t record_throttle = 5;
inline constexpr std::uint32_t record_unthrottle = 6;
inline constexpr std::uint32_t record_fork = 7;
inline constexpr std::uint32_t record_read = 8;
inline constexpr std::uint32_t record_sample = 9;
inline constexpr std::uint32_t record_mmap2 = 10;
inline constexpr std::uint32_t record_aux = 11;
inline constexpr std::uint32_t record_itrace_start = 12;
inline constexpr std::uint32_t record_lost_samples = 13;
inline constexpr std::uint32_t record_switch = 14;
inline constexpr std::uint32_t record_switch_cpu_wide = 15;
/// The capture daemon's record carrying kernel symbol text.
inline constexpr std::uint32_t record_daemon_kallsyms = 0x8001;

// perf_event_header::misc
inline constexpr std::uint16_t misc_kernel = 1;
// A value of the low three CPU-mode bits, not a flag: 1 | 2 gives 3, which is the hypervisor mode.
inline constexpr std::uint16_t misc_user = 2;
inline constexpr std::uint16_t misc_comm_exec = 1U << 13;
// Shares bit 13 with its neighbours, so the record type must be known before the bit is read.
inline constexpr std::uint16_t misc_switch_out = 1U << 13;
inline constexpr std::uint16_t misc_mmap_data = 1U << 13;
/// A switch-out of a preempted task; on MMAP2, that the record carries a build id.
inline constexpr std::uint16_t misc_switch_out_preempt = 1U << 14;
inline constexpr std::uint16_t misc_mmap_build_id = 1U << 14;

// Markers of call chains.
inline constexpr std::uint64_t context_kernel = static_cast<std::uint64_t>(-128);
// The cast wraps to 0xFFFFFFFFFFFFFE00, above any real address, so a chain entry can be told apart
// as a marker.
inline constexpr std::uint64_t context_user = static_cast<std::uint64_t>(-512);

}
