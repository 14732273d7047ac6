/*
 * Turns a parsed perf.data recording into a capture directory. A first walk over the records
 * settles a CPU for each one and finds the CPUs seen and the time range, because the descriptions
 * and the summary frame need these before any record is written. Then come the summary, the
 * attributes with their ids, the kernel symbols if given, and last the records, cut into frames by
 * CPU and size. The layout class finds CPU, time and id words from the sample type bits alone, and
 * the cutter keeps the records in their order.
 */
#include "perf_capture_converter.hpp"

#include "test_support/capture/perf_abi.hpp"
#include "test_support/capture/perf_data_frame_builder.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"

#include <boost/filesystem/fstream.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::tools {

namespace {

namespace abi = test::perf_abi;

// A target and not a hard limit: a record larger than this still goes out whole, in a frame of its
// own.
constexpr std::size_t frame_target_size = 64 * 1024;
// Also what a CPU word of all ones becomes when cut to 32 bits, so such records take the same path
// as those without a CPU.
constexpr std::uint32_t no_cpu = std::numeric_limits<std::uint32_t>::max();
constexpr const char* host_name = "recording-host";
constexpr const char* core_name = "recording-core";

// Each of the fields counted here takes one 64-bit word when its bit is set, so the number of set
// bits in front of a field is its distance in words.
std::size_t bits_in(std::uint64_t sample_type, std::uint64_t mask)
{
    return static_cast<std::size_t>(std::popcount(sample_type & mask));
}

bool has(std::uint64_t sample_type, std::uint64_t bit)
{
    return (sample_type & bit) != 0;
}

/// Finds each record's attribute and reads its CPU and time words where its layout puts them.
class record_layout_t {
public:
    // Keeps a reference, so the recording must outlive this object. If an id is listed under two
    // attributes, the first one keeps it.
    explicit record_layout_t(const perf_data_file_t& recording) : recording_(recording)
    {
        for (std::size_t i = 0; i < recording.attrs.size(); ++i) {
            for (const std::uint64_t id : recording.attrs[i].ids) {
                attr_by_id_.emplace(id, i);
            }
        }
        // The identifier sits at a fixed place whatever the other bits are, but that helps only if
        // each attribute has it, since the record's attribute is not known yet when the id is
        // read.
        all_identifier_ = std::all_of(recording.attrs.begin(), recording.attrs.end(), [](const auto& attr) {
            return has(attr.sample_type(), abi::sample_identifier);
        });
    }

    // The id that names the attribute has to be read before the layout is known, so the first
    // attribute's sample type stands in for all of them. A record with no id, or with an unknown
    // one, falls back to the first attribute. The recording must have at least one attribute.
    const perf_file_attr_t& attribute_of(const perf_file_record_t& record) const
    {
        const auto& attrs = recording_.attrs;
        if (attrs.size() == 1) {
            return attrs.front();
        }
        const std::uint64_t first_type = attrs.front().sample_type();
        std::optional<std::uint64_t> id;
        const auto& w = record.words;
        if (record.type() == abi::record_sample) {
            if (all_identifier_) {
                id = word(w, 1);
            } else if (has(first_type, abi::sample_id)) {
                // Word 0 is the header. With ip, tid and time set but no addr, the id is word 1 +
                // 3 = 4.
                id = word(w, 1 + bits_in(first_type, abi::sample_ip | abi::sample_tid | abi::sample_time
                                                         | abi::sample_addr));
            }
        } else if (has(attrs.front().flag_bits(), abi::flag_sample_id_all)) {
            if (all_identifier_) {
                id = word_from_end(w, 1);
            } else if (has(first_type, abi::sample_id)) {
                // The trailer ends in id, stream id and CPU here, so the id is found from the end:
                // with a CPU and no stream id it is the second word from the last.
                id = word_from_end(w, 1 + bits_in(first_type, abi::sample_cpu | abi::sample_stream_id));
            }
        }
        if (id) {
            if (const auto found = attr_by_id_.find(*id); found != attr_by_id_.end()) {
                return attrs[found->second];
            }
        }
        return attrs.front();
    }

    /// The CPU of the sample's CPU word or of the trailer's; none when the record has neither.
    std::uint32_t cpu_of(const perf_file_record_t& record) const
    {
        const perf_file_attr_t& attr = attribute_of(record);
        const std::uint64_t s = attr.sample_type();
        if (!has(s, abi::sample_cpu)) {
            return no_cpu;
        }
        std::optional<std::uint64_t> cpu_word;
        if (record.type() == abi::record_sample) {
            cpu_word = word(record.words, 1 + bits_in(s, abi::sample_identifier | abi::sample_ip | abi::sample_tid
                                                             | abi::sample_time | abi::sample_addr | abi::sample_id
                                                             | abi::sample_stream_id));
        } else if (has(attr.flag_bits(), abi::flag_sample_id_all)) {
            // Only the identifier can follow the CPU in the trailer, so this is the last word or
            // the one before it.
            cpu_word = word_from_end(record.words, 1 + bits_in(s, abi::sample_identifier));
        }
        // The cast keeps the low 32 bits, which hold the CPU number. A record too short to have
        // the word gives `no_cpu`.
        return cpu_word ? static_cast<std::uint32_t>(*cpu_word) : no_cpu;
    }

    /// The sample's or the trailer's time; 0 when the record has none.
    std::uint64_t time_of(const perf_file_record_t& record) const
    {
        const perf_file_attr_t& attr = attribute_of(record);
        const std::uint64_t s = attr.sample_type();
        if (!has(s, abi::sample_time)) {
            return 0;
        }
        std::optional<std::uint64_t> time;
        if (record.type() == abi::record_sample) {
            time = word(record.words, 1 + bits_in(s, abi::sample_identifier | abi::sample_ip | abi::sample_tid));
        } else if (has(attr.flag_bits(), abi::flag_sample_id_all)) {
            // The trailer's time is followed by id, stream id, CPU and identifier, as far as they
            // are set: with id and CPU it is the third word from the end.
            time = word_from_end(record.words, 1 + bits_in(s, abi::sample_identifier | abi::sample_cpu
                                                                  | abi::sample_stream_id | abi::sample_id));
        }
        return time.value_or(0);
    }

private:
    static std::optional<std::uint64_t> word(const std::vector<std::uint64_t>& words, std::size_t index)
    {
        return index < words.size() ? std::optional(words[index]) : std::nullopt;
    }
    /// Counted from the end, 1 being the last word; never the header.
    static std::optional<std::uint64_t> word_from_end(const std::vector<std::uint64_t>& words, std::size_t index)
    {
        // With 3 words, index 2 gives word 1 and index 3 is refused. The index must be at least 1,
        // as 0 would point past the end.
        return index < words.size() ? std::optional(words[words.size() - index]) : std::nullopt;
    }

    const perf_data_file_t& recording_;
    std::map<std::uint64_t, std::size_t> attr_by_id_;
    bool all_identifier_ = false;
};

// Compares whole arguments, so the option counts only when it stands by itself.
bool recorded_system_wide(const std::vector<std::string>& cmdline)
{
    return std::any_of(cmdline.begin(), cmdline.end(),
                       [](const std::string& arg) { return arg == "-a" || arg == "--all-cpus"; });
}

/// Cuts the records into perf data frames: one block per run of records of one CPU.
class frame_cutter_t {
public:
    explicit frame_cutter_t(test::data_file_builder_t& file) : file_(file) {}

    // A block holds records of one CPU, so a change of CPU closes it first. The open block is not
    // yet part of `frame_`, which is why the size test adds both. When the record no longer fits,
    // the block is closed before the frame, so that it still lands in the frame it was measured
    // for.
    void add(std::uint32_t cpu, const perf_file_record_t& record)
    {
        const test::perf_record_t words{record.words};
        const std::string packed = test::packed_block({words});
        if (!block_.empty() && cpu != block_cpu_) {
            close_block();
        }
        if (frame_.size() + block_.size() + packed.size() + 16 > frame_target_size) {
            close_block();
            close_frame();
        }
        block_cpu_ = cpu;
        block_ += packed;
    }

    // Must follow the last `add`: until then the last block and frame exist only in this object.
    void finish()
    {
        close_block();
        close_frame();
    }

    std::size_t frames() const noexcept { return frames_; }
    std::size_t blocks() const noexcept { return blocks_; }

private:
    void close_block()
    {
        if (!block_.empty()) {
            frame_.block_bytes(block_cpu_, block_);
            block_.clear();
            ++blocks_;
        }
    }
    void close_frame()
    {
        // Keeps a frame that got no block from being written, for instance when there are no
        // records at all.
        if (frame_.size() > 1) {
            file_.frame(frame_.frame());
            frame_ = test::perf_data_frame_builder_t();
            ++frames_;
        }
    }

    test::data_file_builder_t& file_;
    test::perf_data_frame_builder_t frame_;
    std::string block_;
    std::uint32_t block_cpu_ = 0;
    std::size_t frames_ = 0;
    std::size_t blocks_ = 0;
};

}

std::string read_kernel_symbols_file(const boost::filesystem::path& file)
{
    boost::filesystem::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open the kernel symbols " + file.string());
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        throw std::runtime_error("cannot read the kernel symbols " + file.string());
    }
    // An empty text is refused here because the conversion takes an empty string to mean that no
    // symbols were given.
    if (text.empty()) {
        throw std::runtime_error("the kernel symbols " + file.string() + " are empty");
    }
    if (text.find('\0') != std::string::npos) {
        throw std::runtime_error("the kernel symbols " + file.string() + " hold a NUL byte, so are no kallsyms text");
    }
    return text;
}

void convert_perf_recording(const perf_data_file_t& recording, const boost::filesystem::path& capture_dir,
                            std::ostream& out, const std::string& kernel_symbols)
{
    const record_layout_t layout(recording);

    // Records without a CPU of their own (and the perf tool's synthesized ones, whose CPU word is
    // all ones) go with the CPU of the record before them.
    std::vector<std::uint32_t> cpus;
    // Runs parallel to the records: `cpus[i]` belongs to `records[i]`, and the cutting loop at the
    // end relies on that.
    cpus.reserve(recording.records.size());
    std::set<std::uint32_t> seen;
    std::uint32_t previous = 0;
    std::uint64_t earliest = 0;
    std::uint64_t latest = 0;
    for (const auto& record : recording.records) {
        std::uint32_t cpu = layout.cpu_of(record);
        // Records on CPU 2, none, none and 5 become 2, 2, 2 and 5. Before the first known CPU they
        // go to CPU 0.
        if (cpu == no_cpu) {
            cpu = previous;
        }
        previous = cpu;
        cpus.push_back(cpu);
        seen.insert(cpu);
        // Zero means no time and must not become the earliest one. Times 0, 500 and 300 give
        // earliest 300 and latest 500; with no times both stay 0.
        if (const std::uint64_t time = layout.time_of(record); time != 0) {
            earliest = earliest == 0 ? time : std::min(earliest, time);
            latest = std::max(latest, time);
        }
    }

    // Without records the capture still describes one CPU, and `rbegin` below needs an element.
    if (seen.empty()) {
        seen.insert(0);
    }
    const bool system_wide = recorded_system_wide(recording.cmdline);
    const test::capture_writer_t capture(capture_dir);
    test::captured_xml_t captured;
    captured.target_name = host_name;
    // Counts up to the highest CPU seen: CPUs 0 and 5 give 6 cores, though only those two are
    // listed in the counters and the summary.
    captured.cores = *seen.rbegin() + 1;
    test::counters_xml_t counters;
    counters.clusters = {{0, core_name}};
    counters.cpus.clear();
    for (const std::uint32_t cpu : seen) {
        counters.cpus.emplace_back(static_cast<std::int32_t>(cpu), 0);
    }
    capture.write_descriptions(captured, {}, counters, {});

    test::data_file_builder_t file;
    test::summary_message_t message;
    // Both clocks start at the earliest record's time, so the capture begins with its first timed
    // record.
    message.monotonic_time = static_cast<std::int64_t>(earliest);
    message.clock_monotonic_start = static_cast<std::int64_t>(earliest);
    // A perf.data file holds no tracepoint that tells when a thread ran, and context-switch
    // records only when an attribute asked for them: without either, every sample switches its
    // thread in.
    const bool context_switches = std::any_of(recording.attrs.begin(), recording.attrs.end(), [](const auto& attr) {
        return has(attr.flag_bits(), abi::flag_context_switch);
    });
    message.attributes = {{"uname", std::string("Linux ") + host_name + " 6.1.0 #1 SMP"},
                          {"perf.is_system_wide", system_wide ? "1" : "0"},
                          {"perf.can_access_tracepoints", "0"},
                          {"perf.has_attr_context_switch", context_switches ? "1" : "0"}};
    test::summary_frame_builder_t summary;
    summary.message(message);
    for (const std::uint32_t cpu : seen) {
        summary.core(cpu, 0, core_name);
    }
    file.frame(summary.frame());

    test::proc_frame_builder_t proc;
    std::vector<std::pair<std::uint64_t, std::int32_t>> ids;
    // A single attribute without id bits needs no table, since all records belong to it. With
    // several, or with ids in the records, the table ties each id to the attribute's index, the
    // same key that `pea_bytes` gets.
    bool ids_needed = recording.attrs.size() > 1;
    for (std::size_t key = 0; key < recording.attrs.size(); ++key) {
        const auto& attr = recording.attrs[key];
        proc.pea_bytes(attr.bytes, static_cast<std::int32_t>(key));
        ids_needed = ids_needed || has(attr.sample_type(), abi::sample_id | abi::sample_identifier);
        for (const std::uint64_t id : attr.ids) {
            ids.emplace_back(id, static_cast<std::int32_t>(key));
        }
    }
    if (ids_needed) {
        proc.keys(ids);
    }
    file.frame(proc.frame());
    if (!kernel_symbols.empty()) {
        file.frame(test::proc_frame_builder_t().kallsyms(kernel_symbols).frame());
    }

    frame_cutter_t cutter(file);
    for (std::size_t i = 0; i < recording.records.size(); ++i) {
        cutter.add(cpus[i], recording.records[i]);
    }
    // Has to come before the data file is written, and the frame and block counts printed below
    // are complete only after it.
    cutter.finish();
    capture.write_data_file(0, file);

    out << "records " << recording.records.size() << " (dropped " << recording.dropped_records
        << " of the perf tool's own types)\n";
    out << "attributes " << recording.attrs.size() << ", system-wide " << (system_wide ? "yes" : "no") << '\n';
    out << "cpus";
    for (const std::uint32_t cpu : seen) {
        out << ' ' << cpu;
    }
    out << "\nfirst time " << earliest << ", last time " << latest << '\n';
    out << "perf data frames " << cutter.frames() << ", blocks " << cutter.blocks() << '\n';
    // Counts newlines, so a last line without one is not included.
    out << "kernel symbols "
        << (kernel_symbols.empty() ? std::string("none")
                                   : std::to_string(std::count(kernel_symbols.begin(), kernel_symbols.end(), '\n'))
                                         + " lines")
        << '\n';
}

}
