/*
 * Encodes perf records as vectors of 64-bit words. Most record methods list their body words,
 * with_trailer() appends the sample id fields that the attribute asks for, and make_perf_record()
 * puts the header in front and works out the size. sample() goes to make_perf_record() directly,
 * because its identifying fields are part of the body. The attribute decides which optional fields
 * appear and the code fixes their order, so a reader needs the same attribute to find its way
 * through the words.
 */
#include "test_support/capture/perf_record_builder.hpp"

#include <bit>
#include <stdexcept>

namespace corvane::test {

namespace {

// Two neighbouring 32-bit fields of a little-endian record make one word, the first field in the
// low half: 1 and 2 give 0x0000000200000001.
std::uint64_t pair_word(std::uint32_t low, std::uint32_t high)
{
    return static_cast<std::uint64_t>(low) | (static_cast<std::uint64_t>(high) << 32);
}

void append(std::vector<std::uint64_t>& to, const std::vector<std::uint64_t>& words)
{
    to.insert(to.end(), words.begin(), words.end());
}

/// One word per set bit of the mask, as many as the mask asks for.
void append_registers(std::vector<std::uint64_t>& to, std::uint64_t abi, std::uint64_t mask,
                      const std::vector<std::uint64_t>& values)
{
    // The ABI word is written even when it is 0, which tells a reader that no registers follow
    // whatever the mask says.
    to.push_back(abi);
    if (abi == 0) {
        return;
    }
    // A reader derives the number of registers from the mask, so the values are fitted to it: mask
    // 0b1011 writes three words, with zeros for missing values and surplus values dropped.
    const auto count = static_cast<std::size_t>(std::popcount(mask));
    for (std::size_t i = 0; i < count; ++i) {
        to.push_back(i < values.size() ? values[i] : 0);
    }
}

}

// Rewrites the size bits of the header and leaves the body as it is, so the stated size may differ
// from the real one. A record without words makes at() throw.
perf_record_t& perf_record_t::with_size(std::uint32_t size)
{
    std::uint64_t& header = words.at(0);
    // Above 0x7FFF the size has 32 bits: its upper half takes bits 32 to 47, where kernel records
    // keep misc, and its lower half bits 48 to 63. A size of 0x12340 is stored as 0x1 and 0x2340.
    if (type() > 0x7FFF) {
        header &= 0xFFFFFFFFULL;
        header |= static_cast<std::uint64_t>(size >> 16) << 32;
        header |= static_cast<std::uint64_t>(size & 0xFFFF) << 48;
    } else {
        if (size > 0xFFFF) {
            throw std::invalid_argument("a kernel record header holds a 16-bit size");
        }
        // The mask keeps type and misc and clears just the old size.
        header &= 0xFFFFFFFFFFFFULL;
        header |= static_cast<std::uint64_t>(size) << 48;
    }
    return *this;
}

perf_record_t& perf_record_t::replace_word(std::size_t index, std::uint64_t value)
{
    // Index 0 is the header and the body starts at 1; an index past the end throws.
    words.at(index) = value;
    return *this;
}

perf_record_t make_perf_record(std::uint32_t type, std::uint16_t misc, std::vector<std::uint64_t> body)
{
    perf_record_t record;
    record.words.reserve(body.size() + 1);
    // The bare type has to be in place before with_size(), which looks at type() to choose the
    // header layout.
    record.words.push_back(type);
    append(record.words, body);
    // The size is in bytes and includes the header: a body of three words gives 32.
    const auto size = static_cast<std::uint32_t>(record.words.size() * 8);
    record.with_size(size);
    // Larger types keep the upper half of their size in these bits, so their misc argument is
    // dropped.
    if (type <= 0x7FFF) {
        record.words[0] |= static_cast<std::uint64_t>(misc) << 32;
    }
    return record;
}

perf_record_t make_kallsyms_record(std::string_view text)
{
    return make_perf_record(perf_abi::record_daemon_kallsyms, 0, sized_bytes_words(text));
}

std::vector<std::uint64_t> words_of(std::string_view bytes)
{
    // Rounds up to whole words and leaves the unused bytes zero: 9 bytes take two words.
    std::vector<std::uint64_t> words((bytes.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Going through uint8_t keeps a char of 0x80 or above from extending its sign over the
        // higher bytes of the word.
        words[i / 8] |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * (i % 8));
    }
    return words;
}

std::vector<std::uint64_t> char_array_words(std::string_view text)
{
    std::string padded(text);
    // Leaves room for a terminator even when the text fills whole words: 7 characters take 8
    // bytes, 8 characters take 16, and an empty text takes 8.
    padded.resize((text.size() + 1 + 7) / 8 * 8, '\0');
    return words_of(padded);
}

std::vector<std::uint64_t> sized_bytes_words(std::string_view bytes)
{
    std::string field(4, '\0');
    // The size counts the bytes alone, not the padding that words_of() adds: 5 bytes are stored as
    // size 5 in two words.
    const auto size = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) {
        field[static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
    }
    field.append(bytes);
    return words_of(field);
}

std::vector<std::uint64_t> read_format_words(std::uint64_t read_format, const read_values_t& values)
{
    std::vector<std::uint64_t> words;
    const bool group = (read_format & perf_abi::format_group) != 0;
    // Takes the place of a missing entry, so that a single read without values still has all the
    // words its format calls for.
    static const read_values_t::entry_t none;
    const auto& first = values.entries.empty() ? none : values.entries.front();
    // A group read opens with the number of entries and a single read with its value. With both
    // times and ids, two entries give 2, enabled, running, value, id, value, id.
    words.push_back(group ? values.entries.size() : first.value);
    if ((read_format & perf_abi::format_total_time_enabled) != 0) {
        words.push_back(values.time_enabled);
    }
    if ((read_format & perf_abi::format_total_time_running) != 0) {
        words.push_back(values.time_running);
    }
    const auto entry_words = [&](const read_values_t::entry_t& entry) {
        if ((read_format & perf_abi::format_id) != 0) {
            words.push_back(entry.id);
        }
        if ((read_format & perf_abi::format_lost) != 0) {
            words.push_back(entry.lost);
        }
    };
    if (group) {
        for (const auto& entry : values.entries) {
            words.push_back(entry.value);
            entry_words(entry);
        }
    } else {
        // The value already stands at the front, so just the id and lost words remain to be added.
        entry_words(first);
    }
    return words;
}

std::vector<std::uint64_t> perf_record_builder_t::trailer(const sample_id_t& id) const
{
    std::vector<std::uint64_t> words;
    // Without this flag records other than samples end with their body, whatever the sample type
    // asks for.
    if (!attribute_.has_flag(perf_abi::flag_sample_id_all)) {
        return words;
    }
    if (attribute_.has(perf_abi::sample_tid)) {
        words.push_back(pair_word(id.pid, id.tid));
    }
    if (attribute_.has(perf_abi::sample_time)) {
        words.push_back(id.time);
    }
    if (attribute_.has(perf_abi::sample_id)) {
        words.push_back(id.id);
    }
    if (attribute_.has(perf_abi::sample_stream_id)) {
        words.push_back(id.stream_id);
    }
    if (attribute_.has(perf_abi::sample_cpu)) {
        words.push_back(pair_word(id.cpu, id.res));
    }
    // The identifier closes the trailer, so a reader can find it as the last word of the record
    // before it knows which attribute applies.
    if (attribute_.has(perf_abi::sample_identifier)) {
        words.push_back(id.id);
    }
    return words;
}

perf_record_t perf_record_builder_t::with_trailer(std::uint32_t type, std::uint16_t misc,
                                                  std::vector<std::uint64_t> body, const sample_id_t& id) const
{
    append(body, trailer(id));
    return make_perf_record(type, misc, std::move(body));
}

perf_record_t perf_record_builder_t::sample(const sample_t& s, std::uint16_t misc) const
{
    const pea_t& a = attribute_;
    std::vector<std::uint64_t> w;
    // In a sample the identifier comes first instead, right after the header, for the same
    // purpose. The tests below follow the order in which the perf ABI lays out the fields, so they
    // cannot be rearranged.
    if (a.has(perf_abi::sample_identifier)) {
        w.push_back(s.id);
    }
    if (a.has(perf_abi::sample_ip)) {
        w.push_back(s.ip);
    }
    if (a.has(perf_abi::sample_tid)) {
        w.push_back(pair_word(s.pid, s.tid));
    }
    if (a.has(perf_abi::sample_time)) {
        w.push_back(s.time);
    }
    if (a.has(perf_abi::sample_addr)) {
        w.push_back(s.addr);
    }
    if (a.has(perf_abi::sample_id)) {
        w.push_back(s.id);
    }
    if (a.has(perf_abi::sample_stream_id)) {
        w.push_back(s.stream_id);
    }
    if (a.has(perf_abi::sample_cpu)) {
        w.push_back(pair_word(s.cpu, s.res));
    }
    if (a.has(perf_abi::sample_period)) {
        w.push_back(s.period);
    }
    if (a.has(perf_abi::sample_read)) {
        append(w, read_format_words(a.read_format, s.read));
    }
    if (a.has(perf_abi::sample_callchain)) {
        // Written even for an empty chain, as 0; context markers count as entries.
        w.push_back(s.callchain.size());
        append(w, s.callchain);
    }
    if (a.has(perf_abi::sample_raw)) {
        // The kernel pads the data so that the size word and the data fill whole words, and the
        // size it writes counts the padding.
        std::string raw = s.raw;
        // Ten bytes grow to 12, which with the 4-byte size word fill 16; an empty string grows to
        // 4 bytes and so still fills a word.
        raw.resize((raw.size() + 4 + 7) / 8 * 8 - 4, '\0');
        append(w, sized_bytes_words(raw));
    }
    if (a.has(perf_abi::sample_branch_stack)) {
        w.push_back(s.branches.size());
        // The index stands between the count and the entries and is not included in the count.
        if ((a.branch_sample_type & perf_abi::branch_hw_index) != 0) {
            w.push_back(s.branch_hw_index);
        }
        for (const auto& branch : s.branches) {
            w.push_back(branch.from);
            w.push_back(branch.to);
            w.push_back(branch.flags);
        }
    }
    if (a.has(perf_abi::sample_regs_user)) {
        append_registers(w, s.regs_user_abi, a.sample_regs_user, s.regs_user);
    }
    if (a.has(perf_abi::sample_stack_user)) {
        // The vector holds words but the field is in bytes, so two words give 16. An empty stack
        // ends with this 0, and the dynamic size word is left out.
        w.push_back(s.stack_user.size() * 8);
        if (!s.stack_user.empty()) {
            append(w, s.stack_user);
            w.push_back(s.stack_user_dyn_size);
        }
    }
    if (a.has(perf_abi::sample_weight)) {
        w.push_back(s.weight);
    }
    if (a.has(perf_abi::sample_data_src)) {
        w.push_back(s.data_src);
    }
    if (a.has(perf_abi::sample_transaction)) {
        w.push_back(s.transaction);
    }
    if (a.has(perf_abi::sample_regs_intr)) {
        append_registers(w, s.regs_intr_abi, a.sample_regs_intr, s.regs_intr);
    }
    if (a.has(perf_abi::sample_phys_addr)) {
        w.push_back(s.phys_addr);
    }
    // The caller's extra words follow the last known field and are included in the record size.
    append(w, s.tail);
    return make_perf_record(perf_abi::record_sample, misc, std::move(w));
}

perf_record_t perf_record_builder_t::mmap(const mmap_t& m, const sample_id_t& id, std::uint16_t misc) const
{
    std::vector<std::uint64_t> w{pair_word(m.pid, m.tid), m.addr, m.len, m.pgoff};
    // The name pads itself to whole words, which lets the trailer start on a word boundary.
    append(w, char_array_words(m.filename));
    return with_trailer(perf_abi::record_mmap, misc, std::move(w), id);
}

perf_record_t perf_record_builder_t::mmap2(const mmap2_t& m, const sample_id_t& id, std::uint16_t misc) const
{
    // The device numbers, inode and generation fill three words here; mmap2_with_build_id() uses
    // the same three for the id, so the words after them keep their place.
    std::vector<std::uint64_t> w{pair_word(m.pid, m.tid), m.addr, m.len, m.pgoff, pair_word(m.maj, m.min),
                                 m.ino, m.ino_generation, pair_word(m.prot, m.flags)};
    append(w, char_array_words(m.filename));
    return with_trailer(perf_abi::record_mmap2, misc, std::move(w), id);
}

perf_record_t perf_record_builder_t::mmap2_with_build_id(const mmap2_t& m, std::string_view build_id,
                                                          const sample_id_t& id, std::uint16_t misc) const
{
    // Of the 24 bytes, 4 go to the size and the reserved fields; the resize below would cut a
    // longer id short without a word.
    if (build_id.size() > 20) {
        throw std::invalid_argument("a build id holds at most 20 bytes");
    }
    // build_id_size, two reserved fields, then the id padded to 20 bytes: the 24 bytes of
    // maj, min, ino and ino_generation.
    std::string fields(4, '\0');
    fields[0] = static_cast<char>(build_id.size());
    fields.append(build_id);
    fields.resize(24, '\0');
    std::vector<std::uint64_t> w{pair_word(m.pid, m.tid), m.addr, m.len, m.pgoff};
    append(w, words_of(fields));
    w.push_back(pair_word(m.prot, m.flags));
    append(w, char_array_words(m.filename));
    // This misc bit tells a reader to take the 24 bytes as a build id and not as device and inode,
    // so it is added to whatever the caller passes.
    return with_trailer(perf_abi::record_mmap2, static_cast<std::uint16_t>(misc | perf_abi::misc_mmap_build_id),
                        std::move(w), id);
}

perf_record_t perf_record_builder_t::comm(const comm_t& c, const sample_id_t& id, std::uint16_t misc) const
{
    std::vector<std::uint64_t> w{pair_word(c.pid, c.tid)};
    append(w, char_array_words(c.comm));
    return with_trailer(perf_abi::record_comm, misc, std::move(w), id);
}

// Pairs pid with parent pid and then tid with parent tid, unlike the pid and tid pair that opens
// most records here. fork() uses the same layout.
perf_record_t perf_record_builder_t::exit(const task_t& t, const sample_id_t& id) const
{
    return with_trailer(perf_abi::record_exit, 0, {pair_word(t.pid, t.ppid), pair_word(t.tid, t.ptid), t.time}, id);
}

perf_record_t perf_record_builder_t::fork(const task_t& t, const sample_id_t& id) const
{
    return with_trailer(perf_abi::record_fork, 0, {pair_word(t.pid, t.ppid), pair_word(t.tid, t.ptid), t.time}, id);
}

perf_record_t perf_record_builder_t::lost(const lost_t& l, const sample_id_t& id) const
{
    return with_trailer(perf_abi::record_lost, 0, {l.id, l.lost}, id);
}

perf_record_t perf_record_builder_t::throttle(const throttle_t& t, const sample_id_t& id) const
{
    return with_trailer(perf_abi::record_throttle, 0, {t.time, t.id, t.stream_id}, id);
}

perf_record_t perf_record_builder_t::unthrottle(const throttle_t& t, const sample_id_t& id) const
{
    return with_trailer(perf_abi::record_unthrottle, 0, {t.time, t.id, t.stream_id}, id);
}

perf_record_t perf_record_builder_t::read(const read_record_t& r, const sample_id_t& id) const
{
    std::vector<std::uint64_t> w{pair_word(r.pid, r.tid)};
    // Uses the same encoding as the read part of a sample, so both follow the attribute's read
    // format.
    append(w, read_format_words(attribute_.read_format, r.values));
    return with_trailer(perf_abi::record_read, 0, std::move(w), id);
}

perf_record_t perf_record_builder_t::aux(const aux_t& a, const sample_id_t& id) const
{
    return with_trailer(perf_abi::record_aux, 0, {a.aux_offset, a.aux_size, a.flags}, id);
}

perf_record_t perf_record_builder_t::itrace_start(std::uint32_t pid, std::uint32_t tid, const sample_id_t& id) const
{
    return with_trailer(perf_abi::record_itrace_start, 0, {pair_word(pid, tid)}, id);
}

perf_record_t perf_record_builder_t::lost_samples(std::uint64_t lost, const sample_id_t& id) const
{
    return with_trailer(perf_abi::record_lost_samples, 0, {lost}, id);
}

perf_record_t perf_record_builder_t::switch_record(const sample_id_t& id, std::uint16_t misc) const
{
    // The body is empty: without a trailer the record is a header alone, 8 bytes long.
    return with_trailer(perf_abi::record_switch, misc, {}, id);
}

perf_record_t perf_record_builder_t::switch_cpu_wide(std::uint32_t next_prev_pid, std::uint32_t next_prev_tid,
                                                     const sample_id_t& id, std::uint16_t misc) const
{
    // Names the task on the other side of the switch; the task whose context the record belongs to
    // appears only in the trailer.
    return with_trailer(perf_abi::record_switch_cpu_wide, misc, {pair_word(next_prev_pid, next_prev_tid)}, id);
}

}
