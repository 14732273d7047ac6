#pragma once

#include "test_support/capture/pea.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

/// One perf ring-buffer record as 64-bit words, the header first, as the kernel wrote it.
struct perf_record_t {
    std::vector<std::uint64_t> words;

    std::uint32_t type() const noexcept { return static_cast<std::uint32_t>(words.at(0)); }
    /// Gives the header another byte size than the record has (a lying header).
    perf_record_t& with_size(std::uint32_t size);
    /// Replaces one word (0 is the header).
    perf_record_t& replace_word(std::size_t index, std::uint64_t value);
};

/// A header for the record type with the given body words; a size above 0x7FFF types' 16 bits is
/// written in the capture daemon's 32-bit form.
perf_record_t make_perf_record(std::uint32_t type, std::uint16_t misc, std::vector<std::uint64_t> body);

/// The capture daemon's kernel symbol record: one {u32 size; bytes} field holding the text.
perf_record_t make_kallsyms_record(std::string_view text);

/// Bytes as little-endian words, the last one padded with zeros.
std::vector<std::uint64_t> words_of(std::string_view bytes);
/// A char array of a record: the text, at least one NUL, zero-padded to whole words.
std::vector<std::uint64_t> char_array_words(std::string_view text);
/// A {u32 size; bytes} field: the size word carries the first bytes in its high half.
std::vector<std::uint64_t> sized_bytes_words(std::string_view bytes);

/// The sample_id trailer of non-sample records (the fields its attribute's sample_type selects).
struct sample_id_t {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::uint64_t time = 0;
    /// Written as ID and as IDENTIFIER.
    std::uint64_t id = 0;
    std::uint64_t stream_id = 0;
    std::uint32_t cpu = 0;
    std::uint32_t res = 0;
};

/// Values laid out by a read_format (without GROUP only the first entry is written).
struct read_values_t {
    struct entry_t {
        std::uint64_t value = 0;
        std::uint64_t id = 0;
        std::uint64_t lost = 0;
    };
    std::uint64_t time_enabled = 0;
    std::uint64_t time_running = 0;
    std::vector<entry_t> entries;
};

/// The kernel's words of read values under a read_format.
std::vector<std::uint64_t> read_format_words(std::uint64_t read_format, const read_values_t& values);

struct branch_entry_t {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t flags = 0;
};

/// The fields of PERF_RECORD_SAMPLE; only those the attribute's sample_type selects are written.
struct sample_t {
    std::uint64_t ip = 0;
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::uint64_t time = 0;
    std::uint64_t addr = 0;
    /// Written as ID and as IDENTIFIER.
    std::uint64_t id = 0;
    std::uint64_t stream_id = 0;
    std::uint32_t cpu = 0;
    std::uint32_t res = 0;
    std::uint64_t period = 0;
    read_values_t read;
    std::vector<std::uint64_t> callchain;
    std::string raw;
    std::uint64_t branch_hw_index = 0;
    std::vector<branch_entry_t> branches;
    std::uint64_t regs_user_abi = 0;
    /// One value per bit of the attribute's sample_regs_user, written when the abi is not 0.
    std::vector<std::uint64_t> regs_user;
    /// Whole words of user stack; none writes a size of 0 and no dynamic size.
    std::vector<std::uint64_t> stack_user;
    std::uint64_t stack_user_dyn_size = 0;
    std::uint64_t weight = 0;
    std::uint64_t data_src = 0;
    std::uint64_t transaction = 0;
    std::uint64_t regs_intr_abi = 0;
    std::vector<std::uint64_t> regs_intr;
    std::uint64_t phys_addr = 0;
    /// Words of later fields, appended as they are.
    std::vector<std::uint64_t> tail;
};

struct mmap_t {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::uint64_t addr = 0;
    std::uint64_t len = 0;
    std::uint64_t pgoff = 0;
    std::string filename;
};

struct mmap2_t {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::uint64_t addr = 0;
    std::uint64_t len = 0;
    std::uint64_t pgoff = 0;
    std::uint32_t maj = 0;
    std::uint32_t min = 0;
    std::uint64_t ino = 0;
    std::uint64_t ino_generation = 0;
    std::uint32_t prot = 0;
    std::uint32_t flags = 0;
    std::string filename;
};

struct comm_t {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::string comm;
};

/// PERF_RECORD_EXIT and PERF_RECORD_FORK.
struct task_t {
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
    std::uint32_t tid = 0;
    std::uint32_t ptid = 0;
    std::uint64_t time = 0;
};

struct lost_t {
    std::uint64_t id = 0;
    std::uint64_t lost = 0;
};

/// PERF_RECORD_THROTTLE and PERF_RECORD_UNTHROTTLE.
struct throttle_t {
    std::uint64_t time = 0;
    std::uint64_t id = 0;
    std::uint64_t stream_id = 0;
};

struct read_record_t {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    read_values_t values;
};

struct aux_t {
    std::uint64_t aux_offset = 0;
    std::uint64_t aux_size = 0;
    std::uint64_t flags = 0;
};

/// Builds the records of one perf event in the kernel's layouts: what its attribute's
/// sample_type, read_format, branch and register masks select, and the sample_id trailer when the
/// attribute has sample_id_all.
class perf_record_builder_t {
public:
    explicit perf_record_builder_t(pea_t attribute) : attribute_(std::move(attribute)) {}

    const pea_t& attribute() const noexcept { return attribute_; }

    perf_record_t sample(const sample_t& sample, std::uint16_t misc = perf_abi::misc_user) const;
    perf_record_t mmap(const mmap_t& mmap, const sample_id_t& id, std::uint16_t misc = perf_abi::misc_user) const;
    perf_record_t mmap2(const mmap2_t& mmap, const sample_id_t& id, std::uint16_t misc = perf_abi::misc_user) const;
    /// MMAP2 with a build id (at most 20 bytes) in place of the device and inode fields.
    perf_record_t mmap2_with_build_id(const mmap2_t& mmap, std::string_view build_id, const sample_id_t& id,
                                      std::uint16_t misc = perf_abi::misc_user) const;
    perf_record_t comm(const comm_t& comm, const sample_id_t& id, std::uint16_t misc = 0) const;
    perf_record_t exit(const task_t& task, const sample_id_t& id) const;
    perf_record_t fork(const task_t& task, const sample_id_t& id) const;
    perf_record_t lost(const lost_t& lost, const sample_id_t& id) const;
    perf_record_t throttle(const throttle_t& throttle, const sample_id_t& id) const;
    perf_record_t unthrottle(const throttle_t& throttle, const sample_id_t& id) const;
    perf_record_t read(const read_record_t& read, const sample_id_t& id) const;
    perf_record_t aux(const aux_t& aux, const sample_id_t& id) const;
    perf_record_t itrace_start(std::uint32_t pid, std::uint32_t tid, const sample_id_t& id) const;
    perf_record_t lost_samples(std::uint64_t lost, const sample_id_t& id) const;
    perf_record_t switch_record(const sample_id_t& id, std::uint16_t misc = 0) const;
    perf_record_t switch_cpu_wide(std::uint32_t next_prev_pid, std::uint32_t next_prev_tid, const sample_id_t& id,
                                  std::uint16_t misc = 0) const;

    /// The trailer words for a sample id; none without sample_id_all.
    std::vector<std::uint64_t> trailer(const sample_id_t& id) const;

private:
    perf_record_t with_trailer(std::uint32_t type, std::uint16_t misc, std::vector<std::uint64_t> body,
                               const sample_id_t& id) const;

    pea_t attribute_;
};

}
