#pragma once

#include "core/packed_int.hpp"
#include "data-source/perf/perf_register_values.hpp"
#include "zqcformat/events/queued_payload_codec.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/events/thread_events.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvane::zqcformat::pass_two {

/// A queued backtrace sample is packed into one block of variable-length integers: the length of
/// what follows it, the kind and two flags as bytes, then cpu, pid, tid, switch state, register ABI and the three counts, then
/// each frame as the zigzagged difference from the frame before, each register as number and
/// value, each counter value as key and zigzagged value. Most of pass two's queue is samples, and
/// a replay that cannot hand on as it goes (channel handlers or SPE data still to come) keeps all
/// of them queued at once: neighbouring frames of a chain lie close, so a sample takes about a
/// third of its fixed-width size, and fresh memory is what queueing costs most.
template <>
struct queued_payload_codec_t<thread_backtrace_event_t<task_id_t, ds::perf::perf_register_values_t>> {
    using payload_t = thread_backtrace_event_t<task_id_t, ds::perf::perf_register_values_t>;
    static constexpr bool packed = true;

    static std::size_t size(const payload_t& payload) noexcept
    {
        const std::size_t body = body_size(payload);
        return varint_size(body) + body;
    }

    static void write(const payload_t& payload, std::byte* out) noexcept
    {
        out = put(body_size(payload), out);
        write_body(payload, out);
    }

    static void read(const std::byte* in, payload_t& into)
    {
        const std::size_t body = static_cast<std::size_t>(get_slow(in));
        reader_t reader{in, in + body};
        read_body(reader, into);
    }

private:
    static constexpr std::uint8_t pid_valid_flag = 1;
    static constexpr std::uint8_t aarch64_flag = 2;

    /// Reads the integers of one block: eight bytes at once while eight remain before its end.
    struct reader_t {
        const std::byte* in;
        const std::byte* end;

        std::uint64_t get() noexcept
        {
            if (end - in >= 8) {
                std::uint64_t word;
                std::memcpy(&word, in, 8);
                if constexpr (std::endian::native == std::endian::big) {
                    word = __builtin_bswap64(word);
                }
                unsigned length;
                std::uint64_t x;
                if (codec::unpack_word_from_eight(word, length, x)) [[likely]] {
                    in += length;
                    return x;
                }
            }
            return get_slow(in);
        }
    };

    static std::size_t body_size(const payload_t& payload) noexcept
    {
        std::size_t size = 2 + varint_size(payload.cpu) + varint_size(payload.task.pid) + varint_size(payload.task.tid)
                           + varint_size(payload.switch_state)
                           + varint_size(static_cast<std::uint64_t>(payload.registers.abi))
                           + varint_size(payload.call_chain.size()) + varint_size(payload.registers.registers.size())
                           + varint_size(payload.values.size());
        std::uint64_t previous = 0;
        for (const std::uint64_t frame : payload.call_chain) {
            size += varint_size(zigzag(frame - previous));
            previous = frame;
        }
        for (const auto& [number, value] : payload.registers.registers) {
            size += varint_size(number) + varint_size(value);
        }
        for (const backtrace_counter_value_t& value : payload.values) {
            size += varint_size(value.counter_key) + varint_size(zigzag(static_cast<std::uint64_t>(value.value)));
        }
        return size;
    }

    static void write_body(const payload_t& payload, std::byte* out) noexcept
    {
        *out++ = static_cast<std::byte>(payload.kind);
        *out++ = static_cast<std::byte>((payload.task.pid_valid ? pid_valid_flag : 0)
                                        | (payload.registers.aarch64_numbering ? aarch64_flag : 0));
        out = put(payload.cpu, out);
        out = put(payload.task.pid, out);
        out = put(payload.task.tid, out);
        out = put(payload.switch_state, out);
        out = put(static_cast<std::uint64_t>(payload.registers.abi), out);
        out = put(payload.call_chain.size(), out);
        out = put(payload.registers.registers.size(), out);
        out = put(payload.values.size(), out);
        std::uint64_t previous = 0;
        for (const std::uint64_t frame : payload.call_chain) {
            out = put(zigzag(frame - previous), out);
            previous = frame;
        }
        for (const auto& [number, value] : payload.registers.registers) {
            out = put(number, out);
            out = put(value, out);
        }
        for (const backtrace_counter_value_t& value : payload.values) {
            out = put(value.counter_key, out);
            out = put(zigzag(static_cast<std::uint64_t>(value.value)), out);
        }
    }

    static void read_body(reader_t& in, payload_t& into)
    {
        into.kind = static_cast<sample_classification_t>(*in.in++);
        const auto flags = static_cast<std::uint8_t>(*in.in++);
        into.task.pid_valid = (flags & pid_valid_flag) != 0;
        into.registers.aarch64_numbering = (flags & aarch64_flag) != 0;
        into.cpu = static_cast<std::uint32_t>(in.get());
        into.task.pid = static_cast<std::uint32_t>(in.get());
        into.task.tid = static_cast<std::uint32_t>(in.get());
        into.switch_state = static_cast<std::uint32_t>(in.get());
        into.registers.abi = static_cast<ds::perf::perf_sample_regs_abi_t>(in.get());
        const auto frames = static_cast<std::size_t>(in.get());
        const auto registers = static_cast<std::size_t>(in.get());
        const auto values = static_cast<std::size_t>(in.get());
        into.call_chain.resize(frames);
        std::uint64_t previous = 0;
        for (std::uint64_t& frame : into.call_chain) {
            previous += unzigzag(in.get());
            frame = previous;
        }
        into.registers.registers.resize(registers);
        for (auto& [number, value] : into.registers.registers) {
            number = static_cast<std::uint32_t>(in.get());
            value = in.get();
        }
        into.values.resize(values);
        for (backtrace_counter_value_t& value : into.values) {
            value.counter_key = static_cast<std::uint32_t>(in.get());
            value.value = static_cast<std::int64_t>(unzigzag(in.get()));
        }
    }

    static constexpr std::size_t varint_size(std::uint64_t value) noexcept
    {
        return value < 0x80 ? 1 : (static_cast<std::size_t>(std::bit_width(value)) + 6) / 7;
    }

    /// Small differences either way become small numbers.
    static constexpr std::uint64_t zigzag(std::uint64_t difference) noexcept
    {
        return (difference << 1) ^ (std::uint64_t{0} - (difference >> 63));
    }
    static constexpr std::uint64_t unzigzag(std::uint64_t value) noexcept
    {
        return (value >> 1) ^ (std::uint64_t{0} - (value & 1));
    }

    static std::byte* put(std::uint64_t value, std::byte* out) noexcept
    {
        while (value >= 0x80) {
            *out++ = static_cast<std::byte>(value | 0x80);
            value >>= 7;
        }
        *out++ = static_cast<std::byte>(value);
        return out;
    }

    /// Reads what put wrote, a byte at a time; the block is the queue's own, so it needs no bounds.
    static std::uint64_t get_slow(const std::byte*& in) noexcept
    {
        std::uint64_t value = 0;
        unsigned shift = 0;
        for (;;) {
            const auto byte = static_cast<std::uint8_t>(*in++);
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if (byte < 0x80) {
                return value;
            }
            shift += 7;
        }
    }
};

}
