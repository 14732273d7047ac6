/*
 * Decodes one packed backtrace sample by reading its fields through a single cursor, so the order
 * of the reads is the record format. Registers, call chain and counters are each a count followed
 * by that many elements. One overload fills a sample the caller owns and can pass again for the
 * next record; the other wraps it with a fresh sample.
 */
#include "analysis/profile/decode_backtrace_sample.hpp"

#include "sample_record_cursor.hpp"

#include <cstdint>

namespace corvane::analysis::profile {
namespace {

/// The smallest encodings of one register (number, value, path id), one call-chain frame
/// (address, path id) and one counter (key, value): one byte per packed integer.
constexpr std::size_t min_register_size = 3;
constexpr std::size_t min_frame_size = 2;
constexpr std::size_t min_counter_size = 2;

}

void decode_backtrace_sample(std::span<const std::byte> record,
                             const db::executable_path_map_t& paths,
                             backtrace_sample_t& out)
{
    sample_record_cursor_t in(record);
    out.source = in.u32();
    out.thread = unique_thread_id_t{in.u64()};
    out.classification = in.u32();
    out.off_cpu_reason = model::context_switch_reason_t{in.u32()};

    register_values_t& registers = out.register_values;
    registers.abi = perf_sample_regs_abi_t{in.u64()};
    const std::size_t register_count = in.count(min_register_size);
    // Resizing keeps elements left from an earlier sample, so the loop must assign each field the
    // record carries, or an old value would show through.
    registers.registers.resize(register_count);
    for (sampled_register_t& r : registers.registers) {
        r.number = in.u64();
        r.value = in.u64();
        r.executable_path = in.path(paths);
    }
    // Stored behind the registers, not beside the ABI, so it can only be read once the loop is
    // done.
    registers.host_is_64_bit = in.raw_byte() != 0;

    const std::size_t frame_count = in.count(min_frame_size);
    out.call_chain.resize(frame_count);
    for (images::sampled_address_t& frame : out.call_chain) {
        frame.relative_offset_or_address = in.u64();
        frame.executable_path = in.path(paths);
    }

    const std::size_t counter_count = in.count(min_counter_size);
    out.counters.resize(counter_count);
    for (backtrace_counter_value_t& counter : out.counters) {
        counter.key = in.u32();
        counter.value = in.u64();
    }

    // Stored unsigned; the cast brings back the sign, so a value with all 64 bits set becomes -1.
    out.off_cpu_duration = static_cast<std::int64_t>(in.u64());
}

backtrace_sample_t decode_backtrace_sample(std::span<const std::byte> record, const db::executable_path_map_t& paths)
{
    backtrace_sample_t sample;
    decode_backtrace_sample(record, paths, sample);
    return sample;
}

}
