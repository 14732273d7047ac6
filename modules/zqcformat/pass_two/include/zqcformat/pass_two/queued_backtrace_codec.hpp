#pragma once

#include "core/assertion_failure.hpp"
#include "data-source/perf/perf_register_values.hpp"
#include "zqcformat/events/queued_payload_codec.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/events/thread_events.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace corvane::zqcformat::pass_two {

/// A queued backtrace sample is packed into one block: the fixed fields, then the chain, the
/// registers and the counter values back to back. Most of pass two's queue is samples, and their
/// three vectors would otherwise be three heap blocks each.
template <>
struct queued_payload_codec_t<thread_backtrace_event_t<task_id_t, ds::perf::perf_register_values_t>> {
    using payload_t = thread_backtrace_event_t<task_id_t, ds::perf::perf_register_values_t>;
    static constexpr bool packed = true;

    struct header_t {
        std::uint32_t frames;
        std::uint32_t registers;
        std::uint32_t values;
        std::uint32_t switch_state;
        std::uint32_t cpu;
        task_id_t task;
        ds::perf::perf_sample_regs_abi_t abi;
        sample_classification_t kind;
        bool aarch64_numbering;
    };
    /// A register as (number, value) without the padding of the pair.
    struct register_t {
        std::uint64_t number;
        std::uint64_t value;
    };
    static_assert(std::is_trivially_copyable_v<backtrace_counter_value_t>);

    static std::size_t size(const payload_t& payload)
    {
        constexpr std::size_t most = std::numeric_limits<std::uint32_t>::max();
        CORVANE_CHECK(payload.call_chain.size() <= most && payload.registers.registers.size() <= most
                      && payload.values.size() <= most);
        return sizeof(header_t) + payload.call_chain.size() * sizeof(std::uint64_t)
               + payload.registers.registers.size() * sizeof(register_t)
               + payload.values.size() * sizeof(backtrace_counter_value_t);
    }

    static void write(const payload_t& payload, std::byte* out) noexcept
    {
        const header_t header{static_cast<std::uint32_t>(payload.call_chain.size()),
                              static_cast<std::uint32_t>(payload.registers.registers.size()),
                              static_cast<std::uint32_t>(payload.values.size()),
                              payload.switch_state,
                              payload.cpu,
                              payload.task,
                              payload.registers.abi,
                              payload.kind,
                              payload.registers.aarch64_numbering};
        std::memcpy(out, &header, sizeof header);
        out += sizeof header;
        out = copy_out(payload.call_chain.data(), payload.call_chain.size(), out);
        for (const auto& [number, value] : payload.registers.registers) {
            const register_t packed_register{number, value};
            std::memcpy(out, &packed_register, sizeof packed_register);
            out += sizeof packed_register;
        }
        copy_out(payload.values.data(), payload.values.size(), out);
    }

    static void read(const std::byte* in, payload_t& into)
    {
        header_t header;
        std::memcpy(&header, in, sizeof header);
        in += sizeof header;
        into.kind = header.kind;
        into.switch_state = header.switch_state;
        into.cpu = header.cpu;
        into.task = header.task;
        into.call_chain.resize(header.frames);
        in = copy_in(in, header.frames, into.call_chain.data());
        into.registers.abi = header.abi;
        into.registers.aarch64_numbering = header.aarch64_numbering;
        into.registers.registers.clear();
        for (std::uint32_t i = 0; i < header.registers; ++i) {
            register_t packed_register;
            std::memcpy(&packed_register, in, sizeof packed_register);
            in += sizeof packed_register;
            into.registers.registers.emplace_back(static_cast<std::uint32_t>(packed_register.number),
                                                  packed_register.value);
        }
        into.values.resize(header.values);
        copy_in(in, header.values, into.values.data());
    }

private:
    template <class T>
    static std::byte* copy_out(const T* from, std::size_t count, std::byte* out) noexcept
    {
        if (count != 0) {
            std::memcpy(out, from, count * sizeof(T));
        }
        return out + count * sizeof(T);
    }

    template <class T>
    static const std::byte* copy_in(const std::byte* in, std::size_t count, T* to) noexcept
    {
        if (count != 0) {
            std::memcpy(to, in, count * sizeof(T));
        }
        return in + count * sizeof(T);
    }
};

}
