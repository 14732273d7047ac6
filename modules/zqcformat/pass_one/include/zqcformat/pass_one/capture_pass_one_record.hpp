#pragma once

#include "analysis/capture_metadata_entry.hpp"
#include "analysis/target_clock_summary.hpp"
#include "analysis/write_summary_txt.hpp"
#include "zqcformat/state/cpu_record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace corvane::zqcformat::pass_one {

/// What pass one learns about the capture as a whole rather than about one machine's streams;
/// generation hands it to pass two and to the metadata writers.
struct capture_pass_one_record_t {
    /// The clock readings of machine 0's summary message.
    std::optional<analysis::target_clock_summary_t> clocks;
    /// The machines whose summary says they were not recorded system-wide.
    std::set<std::uint64_t> application_mode_vms;
    /// Per machine, the summary attributes; a key keeps its first value.
    analysis::machine_attributes_t attributes;
    /// Per machine, the cores the summary frames describe.
    std::map<std::uint64_t, state::cpu_records_t> cores;
    /// The distinct (machine, key, text) records of the metadata frames.
    analysis::capture_metadata_entries_t metadata;
    /// The counter values of the counter-block frames, which pass one skips but counts: pass two
    /// weighs its consumer's share of the work by them.
    std::uint64_t block_counter_values = 0;
};

}
