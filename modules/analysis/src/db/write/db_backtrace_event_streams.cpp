#include "analysis/db/write/db_backtrace_event_streams.hpp"

#include "core/assertion_failure.hpp"
#include "core/processor_features.hpp"
#include "db/codec/codec.hpp"
#include "db/write/packed_word_writer.hpp"

#include <algorithm>
#include <utility>

namespace corvane::analysis::db::write {
namespace {

namespace codec = corvane::db::codec;

constexpr std::uint32_t timer = 0;
constexpr std::uint32_t context_switch = 2;
constexpr std::uint32_t last_classification = 3;
constexpr unique_thread_id_t idle_thread{0};
constexpr unique_thread_id_t system_wide{~std::uint64_t{0}};

/// Worst-case LEB128 of the fields before the register list: cpu, utid, classification, switch
/// state and ABI.
constexpr std::size_t leading_size = 35;

/// Worst-case LEB128 of the single fields, the flag byte and the three counts.
constexpr std::size_t fixed_size = 76;
// The leading fields are stored a word at a time into any record's room.
static_assert(leading_size + corvane::db::codec::packed_word_room <= fixed_size);

/// Worst-case LEB128: the fixed fields, then per item.
std::size_t largest_size(std::size_t registers, std::size_t frames, std::size_t values)
{
    return fixed_size + 30 * registers + 20 * frames + 15 * values;
}

/// The lists and the duration, as the field codec writes them, into out, which has room for
/// their worst case and the word stored past the last field. A sample record is mostly its call
/// chain, whose frames a loop over each field's bytes packs at several times the cost. Bmi2 packs
/// them by BMI2 instructions, for a caller compiled for them that has checked the processor.
template <bool Bmi2>
[[gnu::always_inline]] inline codec::output_span_t put_lists_in_words(codec::output_span_t out,
                                        const resolved_register_set_t& registers,
                                        const std::vector<resolved_frame_t>& chain,
                                        const std::vector<db_backtrace_event_streams_t::group_value_t>& values,
                                        std::int64_t duration)
{
    std::byte* p = out.data();
    p = put_packed_word_by<Bmi2>(p, static_cast<std::int64_t>(registers.registers.size()));
    for (const auto& r : registers.registers) {
        p = put_packed_word_by<Bmi2>(p, static_cast<std::int64_t>(r.number));
        p = put_packed_word_by<Bmi2>(p, static_cast<std::int64_t>(r.value));
        p = put_packed_word_by<Bmi2>(p, r.path);
    }
    *p++ = std::byte{static_cast<std::uint8_t>(registers.aarch64_numbering ? 1 : 0)};
    p = put_packed_word_by<Bmi2>(p, static_cast<std::int64_t>(chain.size()));
    for (const auto& frame : chain) {
        p = put_packed_word_by<Bmi2>(p, static_cast<std::int64_t>(frame.address));
        p = put_packed_word_by<Bmi2>(p, frame.path);
    }
    p = put_packed_word_by<Bmi2>(p, static_cast<std::int64_t>(values.size()));
    for (const auto& v : values) {
        p = put_packed_word_by<Bmi2>(p, static_cast<std::int32_t>(v.counter_key));
        p = put_packed_word_by<Bmi2>(p, v.value);
    }
    p = put_packed_word_by<Bmi2>(p, duration);
    return out.subspan(static_cast<std::size_t>(p - out.data()));
}

/// The lists and the duration by the field codec, byte by byte: for the rare record whose leading
/// fields leave too little room for the word stores.
codec::output_span_t put_lists_by_codec(codec::output_span_t out,
                                        const resolved_register_set_t& registers,
                                        const std::vector<resolved_frame_t>& chain,
                                        const std::vector<db_backtrace_event_streams_t::group_value_t>& values,
                                        std::int64_t duration)
{
    out = codec::write_size(out, registers.registers.size());
    for (const auto& r : registers.registers) {
        out = codec::write_packed_u64(out, r.number);
        out = codec::write_packed_u64(out, r.value);
        out = codec::write(out, r.path);
    }
    out = codec::write(out, static_cast<std::uint8_t>(registers.aarch64_numbering ? 1 : 0));
    out = codec::write_size(out, chain.size());
    for (const auto& frame : chain) {
        out = codec::write_packed_u64(out, frame.address);
        out = codec::write(out, frame.path);
    }
    out = codec::write_size(out, values.size());
    for (const auto& v : values) {
        out = codec::write(out, static_cast<std::int32_t>(v.counter_key));
        out = codec::write(out, v.value);
    }
    return codec::write(out, duration);
}

/// A record's fields: cpu, utid, classification, switch state and ABI before the register
/// list, then the lists and the duration.
struct record_fields_t {
    std::uint32_t cpu;
    unique_thread_id_t utid;
    std::uint32_t classification;
    std::uint32_t switch_state;
    const resolved_register_set_t& registers;
    const std::vector<resolved_frame_t>& chain;
    const std::vector<db_backtrace_event_streams_t::group_value_t>& values;
    std::int64_t duration;
};

/// The whole record, as the field codec writes it, into out, which has `size` bytes (largest_size).
template <bool Bmi2>
[[gnu::always_inline]] inline codec::output_span_t put_record(codec::output_span_t out,
                                                            std::size_t size,
                                                            const record_fields_t& f)
{
    std::byte* p = out.data();
    p = put_packed_word_by<Bmi2>(p, static_cast<std::int64_t>(f.cpu));
    p = put_packed_word_by<Bmi2>(p, static_cast<std::int64_t>(f.utid));
    p = put_packed_word_by<Bmi2>(p, static_cast<std::int64_t>(f.classification));
    p = put_packed_word_by<Bmi2>(p, static_cast<std::int64_t>(f.switch_state));
    p = put_packed_word_by<Bmi2>(p, static_cast<std::int64_t>(f.registers.abi));
    out = out.subspan(static_cast<std::size_t>(p - out.data()));
    // The leading fields seldom take their worst case, which leaves room for the word stores.
    if (out.size() >= size - leading_size + sizeof(std::uint64_t)) [[likely]] {
        return put_lists_in_words<Bmi2>(out, f.registers, f.chain, f.values, f.duration);
    }
    return put_lists_by_codec(out, f.registers, f.chain, f.values, f.duration);
}

codec::output_span_t put_record_generic(codec::output_span_t out, std::size_t size, const record_fields_t& f)
{
    return put_record<false>(out, size, f);
}

#if defined(__x86_64__) && defined(__GNUC__)
/// A frame's address and path are mostly several bytes each, which BMI2 spreads cheaper.
const bool has_bmi2_frames = processor_has_bmi2();

[[gnu::target("bmi,bmi2")]] codec::output_span_t put_record_bmi2(codec::output_span_t out,
                                                                 std::size_t size,
                                                                 const record_fields_t& f)
{
    return put_record<true>(out, size, f);
}
#endif

}

db_backtrace_event_streams_t::db_backtrace_event_streams_t(capture_db_root_t& root, bool hold, std::uint64_t machine)
    : stream_(create_machine_stream(root, db_root_type_key_t::backtrace_samples, machine)), hold_(hold)
{
}

void db_backtrace_event_streams_t::write_sample(std::int64_t t,
                                                std::uint32_t cpu,
                                                unique_thread_id_t utid,
                                                std::uint32_t classification,
                                                std::uint32_t switch_state,
                                                const std::vector<resolved_frame_t>& chain,
                                                const resolved_register_set_t& registers,
                                                const std::vector<group_value_t>& values)
{
    if (classification > last_classification) {
        CORVANE_FAIL("Unexpected sample_classification_t");
    }
    if (classification == context_switch) {
        if (!hold_) {
            classification = timer;
        }
        else {
            if (utid == idle_thread || utid == system_wide || exited_.contains(utid)) {
                return;
            }
            // A later sample of the thread replaces one still held; the replaced one's
            // sequence number stays unused.
            held_sample_t& held = held_[utid];
            held.time = t;
            held.sequence = sequence_++;
            held.cpu = cpu;
            held.switch_state = switch_state;
            held.chain.assign(chain.begin(), chain.end());
            held.registers.abi = registers.abi;
            held.registers.registers.assign(registers.registers.begin(), registers.registers.end());
            held.registers.aarch64_numbering = registers.aarch64_numbering;
            held.values.assign(values.begin(), values.end());
            return;
        }
    }
    write_record(t, sequence_++, cpu, utid, classification, switch_state, chain, registers, values, 0);
}

void db_backtrace_event_streams_t::release_held_sample(std::int64_t t, unique_thread_id_t utid)
{
    const auto it = held_.find(utid);
    if (it == held_.end()) {
        return;
    }
    write_held(utid, it->second, t - it->second.time);
    held_.erase(it);
}

void db_backtrace_event_streams_t::on_thread_exit(std::int64_t t, unique_thread_id_t utid)
{
    release_held_sample(t, utid);
    exited_.insert(utid);
}

void db_backtrace_event_streams_t::release_all_held_samples(std::int64_t t)
{
    for (const auto& [utid, held] : held_) {
        write_held(utid, held, std::max<std::int64_t>(0, t - held.time));
    }
}

void db_backtrace_event_streams_t::write_off_cpu_interval(std::int64_t t,
                                                          std::uint32_t cpu,
                                                          unique_thread_id_t utid,
                                                          std::uint32_t switch_state,
                                                          const std::vector<resolved_frame_t>& chain,
                                                          const resolved_register_set_t& registers,
                                                          const std::vector<group_value_t>& values,
                                                          std::int64_t duration)
{
    write_record(t, sequence_++, cpu, utid, context_switch, switch_state, chain, registers, values, duration);
}

void db_backtrace_event_streams_t::write_held(unique_thread_id_t utid, const held_sample_t& held, std::int64_t duration)
{
    write_record(held.time, held.sequence, held.cpu, utid, context_switch, held.switch_state, held.chain,
                 held.registers, held.values, duration);
}

void db_backtrace_event_streams_t::write_record(std::int64_t t,
                                                std::uint64_t sequence,
                                                std::uint32_t cpu,
                                                unique_thread_id_t utid,
                                                std::uint32_t classification,
                                                std::uint32_t switch_state,
                                                const std::vector<resolved_frame_t>& chain,
                                                const resolved_register_set_t& registers,
                                                const std::vector<group_value_t>& values,
                                                std::int64_t duration)
{
    const std::size_t size = largest_size(registers.registers.size(), chain.size(), values.size());
    const record_fields_t fields{cpu, utid, classification, switch_state, registers, chain, values, duration};
    stream_.write_record(t, sequence, size, [&](codec::output_span_t out) {
#if defined(__x86_64__) && defined(__GNUC__)
        if (has_bmi2_frames) {
            return put_record_bmi2(out, size, fields);
        }
#endif
        return put_record_generic(out, size, fields);
    });
}

}
