/*
 * Decodes a perf event attribute from a byte cursor: a type, a declared size, the fields that size
 * covers, then a packed key. One running count of declared bytes passes through the field reads,
 * so a shorter attribute leaves its later fields zero and a longer one has its tail stepped over.
 * Fields must therefore be read in wire order, and every failure is thrown as an exception.
 */
#include "data-source/perf/codec/perf_event_attr_decoder.hpp"

#include "core/codec/read_packed_int.hpp"
#include "core/codec/read_u64_le.hpp"
#include "core/codec_error.hpp"

namespace corvane::ds::perf {
namespace {

/// Little-endian field of W bytes against the declared size; see read_perf_attr_field.
template <typename T>
T read_field(const char* context, std::uint32_t& remaining, codec::byte_cursor_t& cursor)
{
    // The declared size ended before this field: it reads as zero and the cursor stays put. A size
    // of 64 leaves 56 bytes, used up by config1, so config2 and all after it are zero.
    if (remaining == 0) {
        return 0;
    }
    // A size may end only between fields: 12 leaves 4 bytes, too few for the eight of config.
    if (remaining < sizeof(T)) {
        throw codec_exception_t(codec_error_t::invalid_perf_event_attr, context);
    }
    // Counted before the cursor check, so after a throw the count no longer matches the cursor.
    remaining -= sizeof(T);
    if (cursor.position < cursor.begin || cursor.remaining() < sizeof(T)) {
        throw codec_exception_t(codec_error_t::input_too_short, context);
    }
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < sizeof(T); ++k) {
        // Widened before the shift, which reaches 56 bits for an eight-byte field; assembling by
        // bytes gives the same value on any host.
        value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(cursor.position[k])) << (8 * k);
    }
    cursor.position += sizeof(T);
    return static_cast<T>(value);
}

}

std::uint64_t read_perf_attr_field(const char* context, std::uint32_t& remaining, codec::byte_cursor_t& cursor)
{
    return read_field<std::uint64_t>(context, remaining, cursor);
}

decoded_perf_event_attr_t decode_perf_event_attr(codec::byte_cursor_t& cursor)
{
    decoded_perf_event_attr_t out;
    auto& a = out.attr;
    a.type = codec::read_u32_le("proc.record.pea.type", cursor);
    a.size = codec::read_u32_le("proc.record.pea.size", cursor);
    // The size counts type and size; below 8 the difference wraps and the record cannot fit.
    std::uint32_t remaining = a.size - 8u;
    a.config = read_field<std::uint64_t>("proc.record.pea.config", remaining, cursor);
    a.sample_period = read_field<std::uint64_t>("proc.record.pea.sample_period", remaining, cursor);
    a.sample_type = read_field<std::uint64_t>("proc.record.pea.sample_type", remaining, cursor);
    a.read_format = read_field<std::uint64_t>("proc.record.pea.read_format", remaining, cursor);
    a.flag_bits = read_field<std::uint64_t>("proc.record.pea.flag_bits", remaining, cursor);
    a.wakeup_watermark = read_field<std::uint32_t>("proc.record.pea.wakeup_watermark", remaining, cursor);
    a.bp_type = read_field<std::uint32_t>("proc.record.pea.bp_type", remaining, cursor);
    a.config1 = read_field<std::uint64_t>("proc.record.pea.config1", remaining, cursor);
    a.config2 = read_field<std::uint64_t>("proc.record.pea.config2", remaining, cursor);
    a.branch_sample_type = read_field<std::uint64_t>("proc.record.pea.branch_sample_type", remaining, cursor);
    a.sample_regs_user = read_field<std::uint64_t>("proc.record.pea.sample_regs_user", remaining, cursor);
    a.sample_stack_user = read_field<std::uint32_t>("proc.record.pea.sample_stack_user", remaining, cursor);
    a.clockid = read_field<std::int32_t>("proc.record.pea.clockid", remaining, cursor);
    a.sample_regs_intr = read_field<std::uint64_t>("proc.record.pea.sample_regs_intr", remaining, cursor);
    a.aux_watermark = read_field<std::uint32_t>("proc.record.pea.aux_watermark", remaining, cursor);
    a.sample_max_stack = read_field<std::uint16_t>("proc.record.pea.sample_max_stack", remaining, cursor);
    a.reserved2 = read_field<std::uint16_t>("proc.record.pea.reserved2", remaining, cursor);
    a.aux_sample_size = read_field<std::uint32_t>("proc.record.pea.aux_sample_size", remaining, cursor);
    a.reserved3 = read_field<std::uint32_t>("proc.record.pea.reserved3", remaining, cursor);
    // Fields of later revisions are not kept.
    if (cursor.position < cursor.begin || cursor.remaining() < remaining) {
        throw codec_exception_t(codec_error_t::invalid_perf_event_attr, "proc.record.pea");
    }
    cursor.position += remaining;
    // The key lies outside the declared size, so the cursor must be past the whole attribute here;
    // only its low 32 bits are kept.
    out.key = static_cast<std::int32_t>(codec::read_packed_int("proc.record.pea.key", cursor));
    return out;
}

}
