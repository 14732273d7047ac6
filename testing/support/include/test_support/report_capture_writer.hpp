#pragma once

#include "analysis/db/counters_metadata.hpp"
#include "analysis/db/executable_path_id.hpp"
#include "analysis/db/kernel_symbol.hpp"
#include "analysis/db/write/db_backtrace_event_streams.hpp"
#include "analysis/db/write/executable_path_pool.hpp"
#include "analysis/db/write/timesync_info.hpp"
#include "analysis/model/generic_process_model.hpp"
#include "core/counter_record.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane::test {

/// One backtrace sample (key 5) as pass two leaves it in the capture database.
struct capture_sample_t {
    /// Off-CPU duration meaning "until the end of the capture".
    static constexpr std::int64_t until_capture_end = std::numeric_limits<std::int64_t>::max();

    std::uint64_t machine = 0;
    std::int64_t time = 0;
    /// The record's source value (pass two writes the CPU).
    std::uint32_t cpu = 0;
    std::uint64_t utid = 0;
    /// 0 periodic, 1 event-based, 2 off-CPU interval, 3 metric sample.
    std::uint32_t classification = 0;
    /// The off-CPU reason.
    std::uint32_t switch_state = 0;
    /// Innermost first: file offset within the mapping and its path id, or the address and -1.
    std::vector<analysis::db::write::resolved_frame_t> chain;
    /// The register ABI, the sampled registers and the host-is-64-bit byte.
    analysis::db::write::resolved_register_set_t registers;
    std::vector<zqcformat::pass_two::backtrace_counter_value_t> values;
    /// Off-CPU intervals only.
    std::int64_t duration = 0;
};

/// One SPE sample (key 13) as pass two leaves it in the capture database.
struct capture_spe_sample_t {
    std::uint64_t machine = 0;
    std::int64_t time = 0;
    /// The record's source value (pass two writes the CPU).
    std::uint32_t cpu = 0;
    std::uint64_t utid = 0;
    /// The file offset of the pc within its mapping, or the address when no mapping holds it.
    std::uint64_t address = 0;
    /// The mapping's path id; -1 for none, 2 for the built-in kernel path.
    std::int64_t path = -1;
    /// Bits 56 to 63 of the pc packet.
    std::uint8_t pc_flags = 0;
    /// (counter packet index, value) in record order.
    std::vector<std::pair<std::uint8_t, std::uint16_t>> counters;
    std::uint64_t events = 0;
    std::uint16_t data_source = 0;
    std::uint8_t operation_class = 0;
    std::uint8_t operation_subclass = 0;
    /// Bit 0 events, bit 1 data source, bit 2 operation were in the packet.
    std::uint8_t present = 0;
    /// The interval-presence byte as it stands in the record (pass two writes 1 or 0); the
    /// interval follows it when it is not 0.
    std::uint8_t interval_presence = 0;
    std::int64_t interval = 0;
};

/// The bytes of an SPE record as pass two lays them out: source, thread, then the body.
std::vector<std::byte> encode_capture_spe_record(const capture_spe_sample_t& sample);

/// A counter as the database's counters.xml describes it, by its title, name and counter name;
/// a metric definition when `metric` is set.
counter_record_t counter_definition(std::string title, std::string name, std::string counter_name, bool metric = false);

/// Writes the capture database that the report tests read: the paged database's write root with
/// one backtrace stream per machine holding the samples' records and index entries, written by the
/// same stream writer as pass two, and the metadata set written by the generation writers
/// (counters with metric definitions, executable paths, kernel symbols, the machine's time frame,
/// processes and threads, and state.xml last). The folder passes the reuse check, so the program
/// reuses it rather than generating the database again.
///
/// The kernel symbols and the metric definitions belong to the primary machine (0); other machines
/// get a machine record of their own when given a time frame, and their samples their own streams.
/// SPE samples (key 13) are written in streams of their own, one per machine that has one.
class report_capture_writer_t {
public:
    explicit report_capture_writer_t(boost::filesystem::path capture_root);

    const boost::filesystem::path& capture_root() const noexcept { return root_; }
    boost::filesystem::path db_folder() const { return root_ / "db"; }

    /// The id of an executable path, interned by generation's rules; marked referenced unless told
    /// otherwise (an image that is referenced is one the program analyses).
    executable_path_id_t path(const std::string& path, bool referenced = true);

    void process(std::uint64_t upid, std::uint64_t machine, std::int32_t pid, std::string name);
    /// A thread of a process added before; `exit_time` is its last time (alive_at_end when it never exited).
    void thread(std::uint64_t upid, std::uint64_t utid, std::int32_t tid, std::string name, std::int64_t first_time = 0,
                std::int64_t exit_time = analysis::model::generic_process_model_t::alive_at_end, bool kernel = false);

    void kernel_symbol(analysis::db::kernel_symbol_t symbol);
    /// A metric definition; written before the counters, as generation orders them.
    void metric(counter_record_t definition, analysis::db::metric_sampling_t sampling);
    void counter(counter_record_t definition, std::uint32_t key, std::uint32_t max_device_no = 0);

    /// The primary machine's time frame; its duration is also the capture's in state.xml.
    void time_frame(const analysis::db::write::timesync_info_t& frame) { time_frame_ = frame; }

    /// The time frame of another machine, written as its machine record.
    void machine_time_frame(std::uint64_t machine, const analysis::db::write::timesync_info_t& frame);

    /// A sample; each machine's samples are written in time order, equal times in the order given.
    void sample(capture_sample_t sample) { samples_.push_back(std::move(sample)); }
    const std::vector<capture_sample_t>& samples() const noexcept { return samples_; }

    /// An SPE sample, ordered as backtrace samples are; each machine stream numbers its records
    /// from 0.
    void spe_sample(capture_spe_sample_t sample) { spe_samples_.push_back(std::move(sample)); }
    /// An SPE stream of the machine even without samples, as pass two opens one for every capture.
    void spe_stream(std::uint64_t machine) { spe_machines_.insert(machine); }

    /// Writes the db folder (created when missing; index.db and data.db replaced) and every metadata
    /// file, state.xml last. Can be called again after more samples were added.
    void write() const;

    /// Fills the next sample and returns true, or returns false at the end.
    using sample_source_t = std::function<bool(capture_sample_t&)>;
    /// As write(), and then streams the source's samples after the kept ones of their machine, in
    /// the order given (which must be time order), without keeping them: for captures too large
    /// to hold.
    void write(const sample_source_t& more) const;

    using spe_sample_source_t = std::function<bool(capture_spe_sample_t&)>;
    /// As write(more), and then streams the SPE source's samples after the kept ones in the same way.
    void write(const sample_source_t& more, const spe_sample_source_t& more_spe) const;

private:
    boost::filesystem::path root_;
    analysis::db::write::executable_path_pool_t pool_;
    std::unordered_set<executable_path_id_t> referenced_;
    analysis::model::generic_process_model_t model_;
    std::vector<analysis::db::kernel_symbol_t> kernel_symbols_;
    std::vector<std::pair<counter_record_t, analysis::db::metric_sampling_t>> metrics_;
    struct counter_entry_t {
        counter_record_t definition;
        std::uint32_t key = 0;
        std::uint32_t max_device_no = 0;
    };
    std::vector<counter_entry_t> counters_;
    analysis::db::write::timesync_info_t time_frame_{0, 0, 1'000'000'000, std::nullopt};
    std::map<std::uint64_t, analysis::db::write::timesync_info_t> machine_frames_;
    std::vector<capture_sample_t> samples_;
    std::vector<capture_spe_sample_t> spe_samples_;
    std::set<std::uint64_t> spe_machines_;
};

}
