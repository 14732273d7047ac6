#pragma once

#include "core/assertion_failure.hpp"
#include "zqcformat/events/queued_payload_codec.hpp"
#include "zqcformat/events/spe_record_event.hpp"
#include "zqcformat/events/task_id.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace corvane::zqcformat::pass_two {

/// A queued SPE record is packed as a control word, which gives each integer field its width (1,
/// 2, 4 or 8 bytes) and holds the pid-valid and interval flags, then the operation class and
/// subclass, the presence bits and the counter count as bytes, the pc's eight bytes, the integers
/// at their widths (cpu, pid, tid, events, data source, interval when there is one), and each
/// counter as its index byte and two value bytes. An SPE capture keeps about a million records
/// queued at a time: packed, a record takes half the pool block of the object, whose counters'
/// inline room is mostly unused, so the queue touches half the memory.
template <>
struct queued_payload_codec_t<spe_record_event_t<task_id_t, std::uint64_t>> {
    using payload_t = spe_record_event_t<task_id_t, std::uint64_t>;
    static constexpr bool packed = true;

    static std::size_t size(const payload_t& payload)
    {
        CORVANE_CHECK(payload.counters.size() <= std::numeric_limits<std::uint8_t>::max());
        return fixed_bytes + bytes_of(payload.cpu) + bytes_of(payload.task.pid) + bytes_of(payload.task.tid)
               + bytes_of(payload.events) + bytes_of(payload.data_source)
               + (payload.interval ? bytes_of(*payload.interval) : 0) + payload.counters.size() * counter_bytes;
    }

    static void write(const payload_t& payload, std::byte* out) noexcept
    {
        unsigned control = width_code(payload.cpu) | width_code(payload.task.pid) << 2
                           | width_code(payload.task.tid) << 4 | width_code(payload.events) << 6
                           | width_code(payload.data_source) << 8;
        if (payload.interval) {
            control |= interval_flag | width_code(*payload.interval) << 10;
        }
        if (payload.task.pid_valid) {
            control |= pid_valid_flag;
        }
        out = put(control, 1, out);
        *out++ = static_cast<std::byte>(payload.operation_class);
        *out++ = static_cast<std::byte>(payload.operation_subclass);
        *out++ = static_cast<std::byte>(payload.present);
        *out++ = static_cast<std::byte>(payload.counters.size());
        out = put(payload.pc, 3, out);
        out = put(payload.cpu, width_code(payload.cpu), out);
        out = put(payload.task.pid, width_code(payload.task.pid), out);
        out = put(payload.task.tid, width_code(payload.task.tid), out);
        out = put(payload.events, width_code(payload.events), out);
        out = put(payload.data_source, width_code(payload.data_source), out);
        if (payload.interval) {
            out = put(*payload.interval, width_code(*payload.interval), out);
        }
        for (const spe_record_counter_t& counter : payload.counters) {
            *out++ = static_cast<std::byte>(counter.index);
            out = put(counter.value, 1, out);
        }
    }

    /// Every field of into is overwritten: it is the queue's one reused object.
    static void read(const std::byte* in, payload_t& into)
    {
        const auto control = static_cast<unsigned>(get(in, 1));
        into.operation_class = byte_at(in);
        into.operation_subclass = byte_at(in);
        into.present = byte_at(in);
        const std::size_t counters = byte_at(in);
        into.pc = get(in, 3);
        into.cpu = static_cast<device_no_t>(get(in, control & 3));
        into.task.pid = static_cast<std::uint32_t>(get(in, (control >> 2) & 3));
        into.task.tid = static_cast<std::uint32_t>(get(in, (control >> 4) & 3));
        into.task.pid_valid = (control & pid_valid_flag) != 0;
        into.events = get(in, (control >> 6) & 3);
        into.data_source = static_cast<std::uint16_t>(get(in, (control >> 8) & 3));
        if ((control & interval_flag) != 0) {
            into.interval = get(in, (control >> 10) & 3);
        } else {
            into.interval.reset();
        }
        into.counters.clear();
        for (std::size_t i = 0; i < counters; ++i) {
            const std::uint8_t index = byte_at(in);
            into.counters.push_back({index, static_cast<std::uint16_t>(get(in, 1))});
        }
    }

private:
    static constexpr unsigned pid_valid_flag = 1u << 12;
    static constexpr unsigned interval_flag = 1u << 13;
    /// Control word, operation class and subclass, presence, counter count, pc.
    static constexpr std::size_t fixed_bytes = 2 + 4 + 8;
    static constexpr std::size_t counter_bytes = 3;

    /// 0 to 3 for a value that needs 1, 2, 4 or 8 bytes.
    static constexpr unsigned width_code(std::uint64_t value) noexcept
    {
        return value <= 0xFF ? 0 : value <= 0xFFFF ? 1 : value <= 0xFFFF'FFFF ? 2 : 3;
    }
    static constexpr std::size_t bytes_of(std::uint64_t value) noexcept { return std::size_t{1} << width_code(value); }

    /// Byte by byte, little-endian: blocks are cut at any 16-byte boundary and fields at any byte.
    static std::byte* put(std::uint64_t value, unsigned code, std::byte* out) noexcept
    {
        const unsigned bytes = 1u << code;
        for (unsigned k = 0; k < bytes; ++k) {
            out[k] = static_cast<std::byte>(value >> (8 * k));
        }
        return out + bytes;
    }
    static std::uint64_t get(const std::byte*& in, unsigned code) noexcept
    {
        const unsigned bytes = 1u << code;
        std::uint64_t value = 0;
        for (unsigned k = 0; k < bytes; ++k) {
            value |= std::uint64_t{static_cast<std::uint8_t>(in[k])} << (8 * k);
        }
        in += bytes;
        return value;
    }
    static std::uint8_t byte_at(const std::byte*& in) noexcept { return static_cast<std::uint8_t>(*in++); }
};

}
