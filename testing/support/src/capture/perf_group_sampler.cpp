/*
 * Models a group of counters opened on each CPU and produces the attributes and the sample records
 * that describe it. The first event leads: its attribute shapes each sample and its id marks it.
 * add_attributes() ties ids to event keys with the same id() formula that sample() uses, so
 * records can be matched to events. sample() also adds to running totals per CPU, so the order of
 * calls on a CPU shapes the counts written.
 */
#include "test_support/capture/perf_group_sampler.hpp"

#include <stdexcept>

namespace corvane::test {

namespace {

constexpr std::uint64_t read_format = perf_abi::format_total_time_enabled | perf_abi::format_total_time_running
                                      | perf_abi::format_id | perf_abi::format_group | perf_abi::format_lost;

pea_t group_attribute(const group_event_t& event, bool leader, std::uint64_t period)
{
    pea_t pea;
    pea.type = event.type;
    pea.config = event.config;
    // Only the leader samples; the other events have period 0 and are reported through its group
    // read.
    pea.sample_period = leader ? period : 0;
    pea.sample_type = perf_abi::sample_identifier | perf_abi::sample_ip | perf_abi::sample_tid
                      | perf_abi::sample_time | perf_abi::sample_cpu | perf_abi::sample_period | perf_abi::sample_read
                      | perf_abi::sample_callchain;
    pea.read_format = read_format;
    // Opened per CPU, not inherited; only the leader starts disabled, and side-band records come
    // from another event of the capture.
    pea.flag_bits = perf_abi::flag_exclude_hv | perf_abi::flag_sample_id_all;
    if (leader) {
        pea.flag_bits |= perf_abi::flag_disabled;
    }
    return pea;
}

}

perf_group_sampler_t::perf_group_sampler_t(std::vector<group_event_t> events, std::uint64_t period,
                                           std::uint32_t cpu_count, std::uint64_t first_id)
    : events_(std::move(events)), cpu_count_(cpu_count), first_id_(first_id)
{
    // Later code uses the first attribute without a check, so an empty group has to stop here.
    if (events_.empty()) {
        throw std::invalid_argument("a perf group has a leader");
    }
    for (std::size_t e = 0; e < events_.size(); ++e) {
        attributes_.push_back(group_attribute(events_[e], e == 0, period));
    }
}

std::uint64_t perf_group_sampler_t::id(std::size_t event, std::uint32_t cpu) const
{
    // Unique only while cpu is below cpu_count_: with a first id of 100 and 4 CPUs, event 1 on CPU
    // 2 gets 106, and CPU 4 of event 0 would collide with event 1 on CPU 0 at 104.
    return first_id_ + event * cpu_count_ + cpu;
}

proc_frame_builder_t& perf_group_sampler_t::add_attributes(proc_frame_builder_t& frame) const
{
    std::vector<std::pair<std::uint64_t, std::int32_t>> ids;
    for (std::size_t e = 0; e < events_.size(); ++e) {
        frame.pea(attributes_[e], events_[e].key);
        for (std::uint32_t cpu = 0; cpu < cpu_count_; ++cpu) {
            ids.emplace_back(id(e, cpu), events_[e].key);
        }
    }
    return frame.keys(ids);
}

perf_record_t perf_group_sampler_t::sample(std::uint64_t time, std::uint32_t cpu, std::uint32_t pid, std::uint32_t tid,
                                           const std::vector<std::uint64_t>& callchain,
                                           const std::vector<std::uint64_t>& counts)
{
    if (counts.size() != events_.size()) {
        throw std::invalid_argument("a group read holds one count per event");
    }
    auto& totals = totals_[cpu];
    // Fills in zeros on the first sample of a CPU; later the size already matches and the sums are
    // kept.
    totals.resize(events_.size(), 0);
    sample_t s;
    // The first callchain word is a context marker, so the address is the second; a shorter chain
    // gives 0.
    s.ip = callchain.size() > 1 ? callchain[1] : 0;
    s.pid = pid;
    s.tid = tid;
    s.time = time;
    s.id = id(0, cpu);
    s.cpu = cpu;
    s.period = attributes_[0].sample_period;
    // Equal times tell a reader that the group was never multiplexed, so counts need no scaling.
    s.read.time_enabled = time;
    s.read.time_running = time;
    for (std::size_t e = 0; e < events_.size(); ++e) {
        // The caller passes increments and the record holds totals: 5 and then 7 are written as 5
        // and 12.
        totals[e] += counts[e];
        s.read.entries.push_back({totals[e], id(e, cpu), 0});
    }
    s.callchain = callchain;
    const bool in_kernel = !callchain.empty() && callchain.front() == perf_abi::context_kernel;
    return perf_record_builder_t(attributes_[0]).sample(s, in_kernel ? perf_abi::misc_kernel : perf_abi::misc_user);
}

}
