#pragma once

#include "report_doubles.hpp"

#include "analysis/model/generic_process_model.hpp"

namespace corvane::test {

/// Symbol and name of the function whose name holds double quotes.
inline constexpr const char* quoted_symbol = "operator\"\" _ms(unsigned long long)";

/// Two functions, main in app and a literal operator in libwork.so (with an inlined part,
/// fast_path), sampled on two threads of one process; thread 11's last sample lies at its
/// last-seen time. Raw columns: Samples, Counters: Cycles, Counters: Stalls (always 0),
/// Metrics: Raw event (hidden by default); then the derived Metrics: % Samples.
template <typename Report>
void fill_scenario(Report& report)
{
    report.metadata.add_symbol(global_symbol_uid_t(1), global_symbol_uid_t::unknown, "app", "main", "");
    report.metadata.add_symbol(global_symbol_uid_t(2), global_symbol_uid_t::unknown, "libwork.so", quoted_symbol, "");
    report.metadata.add_symbol(global_symbol_uid_t(3), global_symbol_uid_t(2), "libwork.so", quoted_symbol,
                               "fast_path<int, 2>");
    report.columns = {
        {"", "Samples", true},
        {"Counters", "Cycles", true},
        {"Counters", "Stalls", true},
        {"Metrics", "Raw event", false},
        {"Metrics", "% Samples", true},
    };
    report.samples = {
        {10, 100, {1, 2}, {1, 100, 0, 5}},
        {10, 200, {1, 2}, {1, 50, 0, 5}},
        {10, 250, {1}, {1, 10, 0, 0}},
        {10, 300, {1}, {1, 30, 0, 0}},
        {11, 150, {1, 2, 3}, {1, 20, 0, 2}},
        {11, 400, {1, 0}, {1, 0, 0, 0}},
    };
}

/// The process model of the scenario: thread 10 seen from 100 to 300, thread 11 from 150 to 400.
inline analysis::model::generic_process_model_t scenario_process_model()
{
    analysis::model::generic_process_model_t model;
    model.add_process(unique_process_id_t(1), 0, 100, "app");
    model.add_thread(unique_process_id_t(1), unique_thread_id_t(10), 100, false, false, false, "app", 100, 300);
    model.add_thread(unique_process_id_t(1), unique_thread_id_t(11), 101, false, false, false, "worker", 150, 400);
    return model;
}

/// A filter that passes every sample of the scenario.
inline analysis::report::time_and_thread_filter_t scenario_filter()
{
    analysis::report::time_and_thread_filter_t filter;
    filter.selected_threads = {unique_thread_id_t(10), unique_thread_id_t(11)};
    return filter;
}

}
