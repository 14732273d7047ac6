#pragma once

#include "data-source/perf/perf_register_values.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/events/thread_events.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// How a payload travels in an event batch to a consumer on another thread. By default the
/// payload object moves in, with its buffers. A specialisation with flat = true copies it into
/// size(payload) bytes of the batch instead, and read copies it out again into one reused object
/// on the consumer's side: the batch is read in one sweep, and buffers that the producer reuses
/// (or frees) stay on the producer's core rather than bouncing between the two.
///   static std::size_t size(const Payload&);
///   static void write(const Payload&, std::byte* out);        // out holds size() bytes, 16-aligned
///   static void read(const std::byte* in, Payload& into);      // into's room is reused
template <class Payload>
struct batched_payload_codec_t {
    static constexpr bool flat = false;
};

/// The heap room of the buffers that the getters give of payload, those it has.
template <class Payload, class... Getter>
std::size_t held_bytes_of(const Payload& payload, Getter... getters) noexcept
{
    std::size_t bytes = 0;
    const auto add = [&bytes, &payload](auto getter) noexcept {
        if constexpr (requires { getter(payload).capacity(); }) {
            const auto& buffer = getter(payload);
            bytes += buffer.capacity() * sizeof(*buffer.data());
        }
    };
    (add(getters), ...);
    return bytes;
}

/// The heap room that the buffers of a payload moved into a batch hold besides the object: the
/// texts, names, paths, maps and images events carry. Counted towards the batch's room, so that
/// batches of large images or maps do not hold far more than their records' bytes.
template <class Payload>
std::size_t held_buffer_bytes(const Payload& payload) noexcept
{
    return held_bytes_of(
        payload, [](const auto& p) -> decltype((p.title)) { return p.title; },
        [](const auto& p) -> decltype((p.text)) { return p.text; }, [](const auto& p) -> decltype((p.name)) { return p.name; },
        [](const auto& p) -> decltype((p.group_name)) { return p.group_name; },
        [](const auto& p) -> decltype((p.label)) { return p.label; }, [](const auto& p) -> decltype((p.path)) { return p.path; },
        [](const auto& p) -> decltype((p.executable_path)) { return p.executable_path; },
        [](const auto& p) -> decltype((p.maps)) { return p.maps; }, [](const auto& p) -> decltype((p.image)) { return p.image; },
        [](const auto& p) -> decltype((p.dependencies)) { return p.dependencies; });
}

/// A backtrace as its fixed fields, then its frames, registers and counter values as they are in
/// memory: a copy each way, where the queue's packing would cost far more time for room that a
/// batch in flight does not need.
template <>
struct batched_payload_codec_t<thread_backtrace_event_t<task_id_t, ds::perf::perf_register_values_t>> {
    using payload_t = thread_backtrace_event_t<task_id_t, ds::perf::perf_register_values_t>;
    using register_t = std::pair<std::uint32_t, std::uint64_t>;
    static constexpr bool flat = true;

    static std::size_t size(const payload_t& payload) noexcept
    {
        return header_bytes + payload.call_chain.size() * sizeof(std::uint64_t)
               + payload.registers.registers.size() * sizeof(register_t)
               + payload.values.size() * sizeof(backtrace_counter_value_t);
    }

    static void write(const payload_t& payload, std::byte* out) noexcept
    {
        ::new (out) header_t{payload.kind,
                             payload.switch_state,
                             payload.cpu,
                             payload.task,
                             payload.registers.abi,
                             payload.registers.aarch64_numbering,
                             payload.call_chain.size(),
                             payload.registers.registers.size(),
                             payload.values.size()};
        out += header_bytes;
        out = put(payload.call_chain, out);
        out = put(payload.registers.registers, out);
        put(payload.values, out);
    }

    static void read(const std::byte* in, payload_t& into)
    {
        const header_t& header = *std::launder(reinterpret_cast<const header_t*>(in));
        into.kind = header.kind;
        into.switch_state = header.switch_state;
        into.cpu = header.cpu;
        into.task = header.task;
        into.registers.abi = header.abi;
        into.registers.aarch64_numbering = header.aarch64_numbering;
        in += header_bytes;
        in = get(in, header.frames, into.call_chain);
        in = get(in, header.registers, into.registers.registers);
        get(in, header.values, into.values);
    }

private:
    struct header_t {
        decltype(payload_t::kind) kind;
        std::uint32_t switch_state;
        std::uint32_t cpu;
        task_id_t task;
        decltype(ds::perf::perf_register_values_t::abi) abi;
        bool aarch64_numbering;
        std::size_t frames;
        std::size_t registers;
        std::size_t values;
    };
    static_assert(std::is_trivially_copyable_v<header_t> && std::is_trivially_destructible_v<register_t>
                  && std::is_trivially_copyable_v<backtrace_counter_value_t>);
    static constexpr std::size_t header_bytes = (sizeof(header_t) + 15) / 16 * 16;

    template <class T>
    static std::byte* put(const std::vector<T>& values, std::byte* out) noexcept
    {
        static_assert(alignof(T) <= 16);
        std::uninitialized_copy(values.begin(), values.end(), reinterpret_cast<T*>(out));
        return out + values.size() * sizeof(T);
    }

    template <class T>
    static const std::byte* get(const std::byte* in, std::size_t count, std::vector<T>& into)
    {
        if (count == 0) {
            into.clear();
            return in;
        }
        const T* first = std::launder(reinterpret_cast<const T*>(in));
        into.assign(first, first + count);
        return in + count * sizeof(T);
    }
};

}
