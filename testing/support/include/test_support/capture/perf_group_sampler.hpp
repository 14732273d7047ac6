#pragma once

#include "test_support/capture/pea.hpp"
#include "test_support/capture/perf_record_builder.hpp"
#include "test_support/capture/proc_frame_builder.hpp"

#include <cstdint>
#include <map>
#include <vector>

namespace corvane::test {

/// One event of a perf group, under the attribute key the daemon gave it.
struct group_event_t {
    std::int32_t key = 0;
    /// A raw PMU event (PERF_TYPE_RAW) by default.
    std::uint32_t type = 4;
    std::uint64_t config = 0;
};

/// A perf event group opened on every CPU, whose leader samples and reads the whole group with
/// each sample (PERF_SAMPLE_READ with PERF_FORMAT_GROUP, ID and LOST, and both total times), as
/// the kernel lays the values out: the number of events, the times, then each event's running
/// total with its id and lost count. The leader counts the events of the first entry and samples
/// every `period` of them; the members only count. Event e on CPU c has the id
/// first_id + e * cpu_count + c. Samples begin with their id (PERF_SAMPLE_IDENTIFIER), as every
/// event of a capture with several does.
class perf_group_sampler_t {
public:
    perf_group_sampler_t(std::vector<group_event_t> events, std::uint64_t period, std::uint32_t cpu_count,
                         std::uint64_t first_id);

    std::size_t event_count() const noexcept { return events_.size(); }
    std::uint64_t id(std::size_t event, std::uint32_t cpu) const;
    const pea_t& attribute(std::size_t event) const { return attributes_.at(event); }

    /// Each event's attribute under its key, then the sample ids of every event on every CPU.
    proc_frame_builder_t& add_attributes(proc_frame_builder_t& frame) const;

    /// The leader's sample on the CPU: `counts` are what each event (in the group's order) counted
    /// on the CPU since its previous sample; the read values are the totals so far. The call
    /// chain is written as it stands, its context marker first; the ip is the address after it,
    /// in the kernel when the marker is the kernel's.
    perf_record_t sample(std::uint64_t time, std::uint32_t cpu, std::uint32_t pid, std::uint32_t tid,
                         const std::vector<std::uint64_t>& callchain, const std::vector<std::uint64_t>& counts);

private:
    std::vector<group_event_t> events_;
    std::vector<pea_t> attributes_;
    std::uint32_t cpu_count_;
    std::uint64_t first_id_;
    /// Per CPU, each event's running total.
    std::map<std::uint32_t, std::vector<std::uint64_t>> totals_;
};

}
