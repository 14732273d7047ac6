#include "analysis/profile/decode_backtrace_sample.hpp"

#include "core/assertion_failure.hpp"
#include "core/packed_int.hpp"

#include <cstdint>

namespace corvane::analysis::profile {
namespace {

/// The smallest encodings of one register (number, value, path id), one call-chain frame
/// (address, path id) and one counter (key, value): one byte per packed integer.
constexpr std::size_t min_register_size = 3;
constexpr std::size_t min_frame_size = 2;
constexpr std::size_t min_counter_size = 2;

[[noreturn]] void fail_too_short()
{
    CORVANE_FAIL("failed to unpack value; chunk too short");
}

/// Reads the record front to back; every field is a packed integer but the host flag.
class record_cursor_t {
public:
    explicit record_cursor_t(std::span<const std::byte> record) : rest(record) {}

    std::uint64_t u64()
    {
        const auto [value, used] = corvane::codec::unpack_int<std::uint64_t>(rest);
        rest = rest.subspan(used);
        return value;
    }

    std::uint32_t u32() { return static_cast<std::uint32_t>(u64()); }

    std::byte raw_byte()
    {
        if (rest.empty()) {
            fail_too_short();
        }
        const std::byte b = rest.front();
        rest = rest.subspan(1);
        return b;
    }

    /// A count of items of at least item_size bytes each; one that the rest cannot hold fails
    /// as a short record does, before anything is sized by it.
    std::size_t count(std::size_t item_size)
    {
        const std::uint64_t n = u64();
        if (n > rest.size() / item_size) {
            fail_too_short();
        }
        return static_cast<std::size_t>(n);
    }

    /// Frames of one chain mostly lie in one mapping, so the last entry found is kept.
    const db::executable_path_t* path(const db::executable_path_map_t& paths)
    {
        const executable_path_id_t id{u64()};
        if (id != last_id) {
            last_entry = paths.find_path(id);
            last_id = id;
        }
        return last_entry;
    }

private:
    std::span<const std::byte> rest;
    // The invalid id names no entry.
    executable_path_id_t last_id = executable_path_id_t::invalid;
    const db::executable_path_t* last_entry = nullptr;
};

}

void decode_backtrace_sample(std::span<const std::byte> record,
                             const db::executable_path_map_t& paths,
                             backtrace_sample_t& out)
{
    record_cursor_t in(record);
    out.source = in.u32();
    out.thread = unique_thread_id_t{in.u64()};
    out.classification = in.u32();
    out.off_cpu_reason = model::context_switch_reason_t{in.u32()};

    register_values_t& registers = out.register_values;
    registers.abi = perf_sample_regs_abi_t{in.u64()};
    const std::size_t register_count = in.count(min_register_size);
    registers.registers.resize(register_count);
    for (sampled_register_t& r : registers.registers) {
        r.number = in.u64();
        r.value = in.u64();
        r.executable_path = in.path(paths);
    }
    registers.host_is_64_bit = in.raw_byte() != std::byte{0};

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

    out.off_cpu_duration = static_cast<std::int64_t>(in.u64());
}

backtrace_sample_t decode_backtrace_sample(std::span<const std::byte> record, const db::executable_path_map_t& paths)
{
    backtrace_sample_t sample;
    decode_backtrace_sample(record, paths, sample);
    return sample;
}

}
