/*
 * Writes the tokens that describe the columns of backtrace samples, so that a column uid found in
 * the samples can be matched to a group and a title. write_backtrace_metadata goes through the
 * column assignments kind by kind and writes one token per assigned uid. The helpers supply
 * titles, and for counters also a CPU id and event code taken from the database model.
 */
#include "analysis/report/write_backtrace_metadata.hpp"

#include "analysis/report/write_metadata_token.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/cpu_table.hpp"
#include "zqcformat/split_counter_name.hpp"

#include <array>

namespace corvane::analysis::report {

// The array is indexed by the enumerator's numeric value, so its order has to follow the enum.
// Value 2 gives "wait_io"; a value past the end, such as 9, gives "context_switch_reason_t(9)".
std::string context_switch_reason_name(model::context_switch_reason_t reason)
{
    static constexpr std::array<const char*, 7> names = {
        "scheduled", "contention", "wait_io", "wait_event", "stopped", "exited", "idle",
    };
    const auto value = static_cast<std::uint32_t>(reason);
    if (value < names.size()) {
        return names[value];
    }
    return "context_switch_reason_t(" + std::to_string(value) + ")";
}

std::uint32_t counter_cpu_id(std::string_view counter_name)
{
    const std::string_view counter_set = split_counter_name(counter_name);
    // A result as long as the whole name means nothing was split off, so there is no counter set
    // to look up and the id is 0.
    if (counter_set.size() == counter_name.size()) {
        return 0;
    }
    const cpu_table::cpu_info_t* row = cpu_table::find_by_name(counter_set);
    if (row == nullptr || row->cpu_ids.empty()) {
        return 0;
    }
    // A table row may list several ids; the first stands for the counter set.
    return row->cpu_ids.front();
}

namespace {

void write_counter_column(report_db_directory_t& directory,
                          const db::db_metadata_t& model,
                          std::uint32_t key,
                          profile::backtrace_column_uid_t uid)
{
    const auto& counters = model.counters.static_counters;
    const auto it = counters.find(key);
    // A key the model does not know still gets a column, titled by its number, with 0 for both CPU
    // id and event code.
    if (it == counters.end()) {
        const std::string title = "Key #" + std::to_string(key);
        write_metadata_token(directory, counter_column_token_t{uid, "Counters", title, 0, 0});
        return;
    }
    const auto metadata_it = it->second.find(0);
    // A known counter must have an entry under 0 with a definition; unlike an unknown key, its
    // absence is a failure.
    CORVANE_CHECK(metadata_it != it->second.end());
    const auto& definition = metadata_it->second.definition;
    CORVANE_CHECK(definition != nullptr);
    const auto& common = definition->common;
    const std::string title = common.basic_properties.title + ": " + common.basic_properties.name;
    write_metadata_token(directory,
                         counter_column_token_t{uid, "Counters", title, counter_cpu_id(common.counter_name),
                                                common.event_code.value_or(0)});
}

}

void write_backtrace_metadata(report_db_directory_t& samples_directory,
                              const db::db_metadata_t& model,
                              const profile::backtrace_column_assignments_t& columns)
{
    if (columns.periodic_samples_column) {
        write_metadata_token(samples_directory,
                             column_token_t{*columns.periodic_samples_column, "Periodic Samples", "Periodic Samples"});
    }
    // A key of 4294967295 is titled "Key #-1" here.
    for (const auto& [key, uid] : columns.ebs_columns) {
        // The key is shown as the signed number it was given as.
        const std::string title = "Key #" + std::to_string(static_cast<std::int32_t>(key));
        write_metadata_token(samples_directory, column_token_t{uid, "EBS Samples", title});
    }
    for (const auto& [key, uid] : columns.counter_columns) {
        write_counter_column(samples_directory, model, key, uid);
    }
    // These tokens carry just the uid and the key, with no title.
    for (const auto& [key, uid] : columns.metric_counter_columns) {
        write_metadata_token(samples_directory, metric_counter_token_t{uid, key});
    }
    for (const auto& [reason, uid] : columns.off_cpu_columns) {
        const std::string title = context_switch_reason_name(reason);
        write_metadata_token(samples_directory, column_token_t{uid, "Off-CPU", title});
    }
}

}
