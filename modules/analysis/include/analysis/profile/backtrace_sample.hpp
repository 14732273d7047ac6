#pragma once

#include "analysis/images/sampled_address.hpp"
#include "analysis/model/context_switch_reason.hpp"
#include "analysis/model/unique_thread_id.hpp"
#include "analysis/profile/register_values.hpp"

#include <cstdint>
#include <vector>

namespace corvane::analysis::profile {

/// One counter value of a backtrace sample.
struct backtrace_counter_value_t {
    std::uint32_t key = 0;
    std::uint64_t value = 0;

    friend bool operator==(const backtrace_counter_value_t&, const backtrace_counter_value_t&) = default;
};

/// A backtrace sample of the capture database as the report mapping reads it.
struct backtrace_sample_t {
    /// Copied unchanged into the report record.
    std::uint32_t source = 0;
    unique_thread_id_t thread = unique_thread_id_t::idle;
    /// 0 periodic, 1 event-based, 2 off-CPU interval, 3 metric sample; other values are kept as read.
    std::uint32_t classification = 0;
    /// Why the thread left the CPU; off-CPU intervals only.
    model::context_switch_reason_t off_cpu_reason = model::context_switch_reason_t::scheduled;
    register_values_t register_values;
    /// Innermost first.
    std::vector<images::sampled_address_t> call_chain;
    /// In capture order; an event-based sample's first counter is its sampling event.
    std::vector<backtrace_counter_value_t> counters;
    /// Off-CPU intervals only: the length in ns; 2^63 - 1 means until the end of the capture.
    std::int64_t off_cpu_duration = 0;
};

}
