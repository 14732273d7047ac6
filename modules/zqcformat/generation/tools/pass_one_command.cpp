/*
 * Runs the capture check and then pass one with the production channel handlers, and prints the
 * results as text in a fixed order. The check's result decides whether pass one runs at all, and
 * one result variable carries the outcome of both. Only a success reaches the print functions,
 * which read the finished results and change nothing. Anything else prints a single result line.
 * Hash tables are copied into ordered maps before printing, so equal captures give equal text.
 */
#include "pass_one_command.hpp"

#include "zqcformat/generation/check_capture.hpp"
#include "zqcformat/generation/pass_one_results.hpp"

#include "core/abstract_progress_monitor_consumer.hpp"
#include "core/rate_limiting_progress_monitor.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::tools {
namespace {

using zqcformat::capture::analysis_result_t;
using zqcformat::capture::zqcformat_progress_step_t;
using zqcformat::capture::perfprotocol::detail::pass_one_results_t;
namespace state = zqcformat::state;

/// How many entries of each kind are printed from either end.
constexpr std::size_t shown_entries = 3;

// Pass one reports to a progress monitor, and the monitor needs a consumer. This one drops each
// call, so nothing but the results reaches the output.
class silent_progress_t final : public abstract_progress_monitor_consumer_t<zqcformat_progress_step_t> {
public:
    void on_progress(zqcformat_progress_step_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) override {}
    void on_progress_continued(zqcformat_progress_step_t, std::uint64_t, std::uint64_t, std::uint64_t,
                               std::uint64_t) override
    {
    }
    void on_step_finished(zqcformat_progress_step_t, std::uint64_t) override {}
    void on_finished(std::uint64_t) override {}
};

// Marks a single value for hexadecimal output, so that it can stand between decimal ones in one
// chain of `<<`.
struct hex_t {
    std::uint64_t value;
};

std::ostream& operator<<(std::ostream& out, hex_t h)
{
    // `std::hex` stays in force on a stream until it is changed. Without restoring the flags, a
    // later sample_period of 4000 would print as fa0.
    const auto flags = out.flags();
    out << "0x" << std::hex << h.value;
    out.flags(flags);
    return out;
}

template <typename T>
void print_optional(std::ostream& out, const std::optional<T>& value)
{
    if (value) {
        out << *value;
    }
    else {
        out << "none";
    }
}

void print_attributes(std::ostream& out, const ds::perf::perf_attr_table_t& table)
{
    // By key, so the text does not depend on the hash table's order.
    const std::map<std::int32_t, ds::perf::perf_event_attr_t> attributes(table.attributes_by_key.begin(),
                                                                         table.attributes_by_key.end());
    out << "attributes: " << attributes.size() << "\n";
    for (const auto& [key, attr] : attributes) {
        out << "  key " << key << ": type " << attr.type << " size " << attr.size << " config " << hex_t{attr.config}
            << " sample_type " << hex_t{attr.sample_type} << " read_format " << hex_t{attr.read_format} << " flags "
            << hex_t{attr.flag_bits} << " sample_period " << attr.sample_period << " clockid " << attr.clockid << "\n";
    }
    // Sorted by id for the same reason as the attributes. Several ids may name the same key.
    const std::map<std::uint64_t, std::int32_t> ids(table.keys_by_id.begin(), table.keys_by_id.end());
    out << "sample ids: " << ids.size() << "\n";
    for (const auto& [id, key] : ids) {
        out << "  id " << id << ": key " << key << "\n";
    }
    out << "common_sample_type " << hex_t{table.common_sample_type} << "\ndefault_key ";
    print_optional(out, table.default_key);
    out << "\n";
}

void print_clocks(std::ostream& out, const state::timestamp_tracker_t& timestamps)
{
    // The list fixes both the order and the printed names. A clock source added to the enumeration
    // appears in the output only once it is added here too.
    const std::pair<const char*, state::clock_source_t> clocks[] = {
        {"perf_clock", state::clock_source_t::perf_clock},
        {"daemon_perf_clock", state::clock_source_t::daemon_perf_clock},
        {"monotonic_delta", state::clock_source_t::monotonic_delta},
        {"perf_clockid", state::clock_source_t::perf_clockid},
    };
    out << "clock ranges:\n";
    for (const auto& [name, clock] : clocks) {
        const state::timestamp_range_t& range = timestamps.range(clock);
        out << "  " << name << ": ";
        if (range.empty()) {
            out << "empty\n";
        }
        else {
            out << range.min << " .. " << range.max << "\n";
        }
    }
    out << "summary: ";
    if (const auto& summary = timestamps.summary_data()) {
        out << "monotonic_time " << summary->monotonic_time << " clock_monotonic_start ";
        print_optional(out, summary->clock_monotonic_start);
        out << " nosync " << summary->nosync << "\n";
    }
    else {
        out << "none\n";
    }
    const state::pelluxd_modern_sync_thread_tracker_t& sync = timestamps.modern_sync_tracker();
    out << "sync thread: offset ";
    // `no_offset` is a marker and not a measured offset, so it is printed as a word to keep it
    // from being read as a number.
    if (sync.offset() == state::pelluxd_modern_sync_thread_tracker_t::no_offset) {
        out << "none";
    }
    else {
        out << sync.offset();
    }
    out << " sync_tid " << sync.sync_tid() << " candidate_tid " << sync.candidate_tid() << " candidate_offset "
        << sync.candidate_offset() << " disabled " << sync.disabled() << "\n";
    const state::pelluxd_spe_sync_thread_tracker_t& spe = timestamps.spe_sync_tracker();
    out << "spe sync: points " << spe.sync_points().size() << " freq " << spe.freq() << "\n";
}

void print_mapper(std::ostream& out, const state::timestamp_mapper_t& mapper)
{
    out << "timestamp mapper: monotonic_time " << mapper.monotonic_time << " clock_monotonic_start ";
    print_optional(out, mapper.clock_monotonic_start);
    out << " perf_clock_base " << mapper.perf_clock_base << " perf_clock_is_monotonic " << mapper.perf_clock_is_monotonic
        << " nosync " << mapper.nosync << "\n  earliest_monotonic_delta " << mapper.earliest_monotonic_delta
        << "\n  vm_duration " << mapper.vm_duration << "\n  spe mapper ";
    if (mapper.spe_timestamp_mapper) {
        out << "points " << mapper.spe_timestamp_mapper->sync_points().size() << " ns_multiplier "
            << mapper.spe_timestamp_mapper->ns_multiplier() << " ns_divisor " << mapper.spe_timestamp_mapper->ns_divisor()
            << "\n";
    }
    else {
        out << "none\n";
    }
}

void print_entry(std::ostream& out, const state::frame_index_entry_t& entry)
{
    // The time is printed as a signed number, so a value with its top bit set shows as negative:
    // all ones prints as -1.
    out << "    time " << static_cast<std::int64_t>(entry.timestamp) << " file " << entry.frame_address.data_file
        << " offset " << entry.frame_address.offset << " length " << entry.frame_address.frame_length;
    // Only entries that are not perf record ranges show their piece, as start and length: "16+200"
    // is 200 long from 16 on, not a sum.
    if (!entry.is_perf_records) {
        out << " piece " << entry.from_offset << "+" << entry.length;
    }
    out << " device " << entry.device_no << " vm " << entry.vm_uid << "\n";
}

void print_entries(std::ostream& out, const pass_one_results_t& results)
{
    // Equal timestamps count as sorted, and so does an empty index. The answer is only reported:
    // an unsorted index is still printed and does not change the exit status.
    const bool sorted = std::is_sorted(results.entries.begin(), results.entries.end(),
                                       [](const state::frame_index_entry_t& a, const state::frame_index_entry_t& b) {
                                           return a.timestamp < b.timestamp;
                                       });
    out << "frame index: " << results.entries.size() << " entries, time-sorted " << sorted << ", perf records "
        << results.perf_record_count << "\n";
    // Frame pieces come first, then perf record ranges, each kind in index order. The pointers
    // refer into `results.entries`, which must not change while they are in use.
    for (const bool perf : {false, true}) {
        std::vector<const state::frame_index_entry_t*> kind;
        for (const state::frame_index_entry_t& entry : results.entries) {
            if (entry.is_perf_records == perf) {
                kind.push_back(&entry);
            }
        }
        out << "  " << (perf ? "perf record ranges" : "frame pieces") << ": " << kind.size() << "\n";
        for (std::size_t i = 0; i < kind.size(); ++i) {
            // Leaves out the middle of a long list. With 10 entries, i = 3 prints the dots and
            // jumps to 7, so 0 to 2 and 7 to 9 are shown; with 6 or fewer all are. After the jump
            // i is past 3, so the dots appear once.
            if (i == shown_entries && kind.size() > 2 * shown_entries) {
                out << "    ...\n";
                i = kind.size() - shown_entries;
            }
            print_entry(out, *kind[i]);
        }
    }
}

}

int run_pass_one_command(const boost::filesystem::path& capture_dir, std::ostream& out)
{
    const corvane::analysis::capture_directory_t directory(capture_dir);
    zqcformat::capture::checked_capture_t checked = zqcformat::capture::check_capture(directory);
    analysis_result_t result = checked.result;
    const auto results = std::make_unique<pass_one_results_t>();
    if (result == analysis_result_t::success) {
        // Declared before the monitor that is built on it, so it is destroyed after it.
        silent_progress_t silent;
        rate_limiting_progress_monitor_t<zqcformat_progress_step_t, zqcformat_progress_step_t::start,
                                         zqcformat_progress_step_t::done>
            monitor(silent);
        const cancellation_predicate_t never_cancelled;
        zqcformat::capture::data_mapping_set_t data_files(directory.root);
        result = zqcformat::capture::perfprotocol::detail::run_pass_one_and_indexing(
            *results, *checked.properties, data_files, monitor, never_cancelled,
            zqcformat::capture::perfprotocol::detail::channel_handlers_t::production());
    }
    // Catches a failed check as well as a failed pass one. Nothing below may run in either case,
    // as the results are then empty or incomplete.
    if (result != analysis_result_t::success) {
        out << "result " << result << "\n";
        return 1;
    }

    print_attributes(out, results->host.perf_state.attributes);
    print_clocks(out, results->host.trackers.timestamps);
    const zqcformat::pass_one::capture_pass_one_record_t& record = results->record;
    // Key 0 is the one printed as the host. `find` and the `count` tests turn a missing entry into
    // 0, where a bare `at` would throw; application_mode shows only whether the key is present.
    const auto host_cores = record.cores.find(0);
    out << "host: cores " << (host_cores == record.cores.end() ? 0 : host_cores->second.size()) << " attributes "
        << (record.attributes.count(0) ? record.attributes.at(0).size() : 0) << " application_mode "
        << record.application_mode_vms.count(0) << " clocks " << record.clocks.has_value() << " metadata "
        << record.metadata.size() << "\n";
    // Reached only after a success, which the dereference of the mapper relies on.
    print_mapper(out, *results->timestamp_mapper);
    out << "kernel symbols: " << results->host.trackers.kallsyms.symbols().size() << ", module ranges "
        << results->host.trackers.kallsyms.modules().ranges().size() << "\n";
    out << "external channels: " << results->sorted_external_index.size() << "\n";
    print_entries(out, *results);
    return 0;
}

}
