/*
 * Adds the computed columns of a backtrace report: metrics worked out by processors, percentages
 * per built-in CPU event and a percentage of samples. The capture's metric definitions are matched
 * with the metric table, sorted, and turned into one column for each machine that gets a
 * processor; the same first pass collects which raw columns count which CPU event. The raw columns
 * must be in place and numbered without gaps beforehand, because three more are numbered right
 * after them. Without sampled counters or resulting metric columns it stops early.
 */
#include "analysis/report/backtrace_report.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/counter_set_category_name.hpp"
#include "zqcformat/cpu_table.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace corvane::analysis::report {

namespace {

using column_uid_t = profile::backtrace_column_uid_t;

// A definition paired with its table entry, held back until all are known, since both the column
// order and the core name in the titles depend on the whole list.
struct candidate_t {
    std::string core_name;
    metrics::metric_props_and_consts_t entry;
    const db::metric_metadata_t* definition = nullptr;
};

/// The columns that count one built-in event of one CPU type.
struct event_group_t {
    const cpu_table::cpu_info_t* cpu = nullptr;
    const cpu_table::pmu_event_info_t* event = nullptr;
    // A set, so that a column reached through several definitions is summed only once.
    std::set<column_uid_t> columns;
};

const std::string& title_of(const db::metric_metadata_t& definition)
{
    return definition.counter.common.basic_properties.title;
}

const std::string& name_of(const db::metric_metadata_t& definition)
{
    return definition.counter.common.basic_properties.name;
}

/// The event groups in first-seen order, found by (CPU row, event).
class event_groups_t {
public:
    // The index stores a position in groups, not a pointer, because push_back can move the
    // elements.
    void add(const cpu_table::cpu_info_t* cpu, const cpu_table::pmu_event_info_t* event, column_uid_t column)
    {
        const auto key = std::make_pair(cpu, event);
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.emplace(key, groups.size()).first;
            groups.push_back({cpu, event, {}});
        }
        groups[it->second].columns.insert(column);
    }

    // populate_metrics sorts this in place after the last add; from then on the positions in index
    // no longer fit, so nothing may be added afterwards.
    std::vector<event_group_t> groups;

private:
    std::map<std::pair<const cpu_table::cpu_info_t*, const cpu_table::pmu_event_info_t*>, std::size_t> index;
};

// Half the sum of both periods, capped at four strobe periods: 1000 and 100 give min(550, 400) =
// 400, while 300 and 100 give min(200, 400) = 200.
std::uint64_t strobe_threshold(std::uint64_t sample_period, std::uint64_t strobe_period)
{
    return std::min((sample_period + strobe_period) / 2, 4 * strobe_period);
}

// Sums the given columns over the row and over the totals, then scales the ratio by 100: row
// values 10 and 20 against totals 100 and 200 are taken as 30 of 300. A column past the end of a
// span adds nothing to that sum.
cell_value_t percentage_of_total(const std::vector<column_uid_t>& columns,
                                 std::span<const counter_value_t> totals,
                                 std::span<const counter_value_t> row)
{
    std::int64_t row_sum = 0;
    std::int64_t total_sum = 0;
    for (const column_uid_t column : columns) {
        const auto index = static_cast<std::size_t>(column);
        if (index < row.size()) {
            // The addition is done in uint64_t, where overflow wraps instead of being undefined as
            // in int64_t. A sum just past the int64_t maximum comes out negative and is turned
            // down below.
            row_sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(row_sum) + row[index]);
        }
        if (index < totals.size()) {
            total_sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(total_sum) + totals[index]);
        }
    }
    // Rejecting a total of 0 also keeps the division below from having a zero divisor. A row sum
    // of 0 is valid and is still computed.
    if (row_sum < 0 || total_sum <= 0) {
        return {};
    }
    return (cell_value_t(row_sum) / cell_value_t(total_sum)) * cell_value_t(std::int64_t{100});
}

// Works on a single column, and unlike percentage_of_total gives a default cell when the column is
// missing from either span, instead of counting it as zero.
cell_value_t percentage_of_total_samples(column_uid_t column,
                                         std::span<const counter_value_t> totals,
                                         std::span<const counter_value_t> row)
{
    const auto index = static_cast<std::size_t>(column);
    if (index >= row.size() || index >= totals.size()) {
        return {};
    }
    const auto value = static_cast<std::int64_t>(row[index]);
    const auto total = static_cast<std::int64_t>(totals[index]);
    if (value < 0 || total <= 0) {
        return {};
    }
    return (cell_value_t(value) / cell_value_t(total)) * cell_value_t(100.0);
}

}

void backtrace_report_t::populate_metrics(const db::db_metadata_t& model,
                                          valid_report_contents_t& contents,
                                          const metrics::metric_table_t& table)
{
    raw_profile_metadata_t& metadata = contents.profile_metadata;
    std::uint64_t max_column_uid = 0;
    for (const auto& [uid, column] : metadata.get_columns()) {
        // One past the largest uid. Uids 0, 1, 2 give 3, equal to the number of columns; 0, 1, 3
        // give 4 against 3 columns and fail below. Equality therefore proves that there are no
        // gaps and that this value is the first free uid.
        max_column_uid = std::max(max_column_uid, static_cast<std::uint64_t>(uid) + 1);
    }
    if (max_column_uid != metadata.get_columns().size()) {
        CORVANE_FAIL("to_underlying_type(max_column_uid) == contents.profile_metadata.get_columns().size()");
    }
    const std::uint64_t raw_count = max_column_uid;
    if (metadata.counters.empty()) {
        return;
    }

    std::set<std::string> core_names;
    event_groups_t event_groups;
    std::vector<candidate_t> candidates;
    for (const db::metric_metadata_t& definition : model.counters.metrics) {
        const auto entry = table.find(definition.counter.common.counter_name);
        if (entry == table.end()) {
            continue;
        }
        std::string core_name = counter_set_category_name(definition.counter.common.counter_name, true);
        const cpu_table::cpu_info_t* cpu = cpu_table::find_by_name(core_name);
        // A known CPU goes by its display name, so category names that lead to the same display
        // name count as one core.
        if (cpu != nullptr) {
            core_name = std::string(cpu->display_name);
        }
        if (!core_name.empty()) {
            core_names.insert(core_name);
        }
        if (cpu != nullptr) {
            for (const auto& [vm, sampling] : definition.machines) {
                for (const auto& [code, event] : sampling.events) {
                    // An event of the definition need not have a column in this report; without
                    // one there is nothing to sum.
                    const auto column = metadata.counters.find(event.key);
                    if (column == metadata.counters.end()) {
                        continue;
                    }
                    // Several descriptors of a CPU may share one event code. Each match gets the
                    // column in its own group, so the search does not stop at the first.
                    for (const cpu_table::pmu_event_info_t* descriptor : cpu->counter_set_info.events) {
                        if (descriptor != nullptr && descriptor->event_code && *descriptor->event_code == code) {
                            event_groups.add(cpu, descriptor, column->second);
                        }
                    }
                }
            }
        }
        candidates.push_back({std::move(core_name), entry->second, &definition});
    }

    // The sort is stable, so definitions equal in group, title and name keep the order they have
    // in the model.
    std::stable_sort(candidates.begin(), candidates.end(), [](const candidate_t& a, const candidate_t& b) {
        CORVANE_CHECK(a.entry.props != nullptr);
        CORVANE_CHECK(b.entry.props != nullptr);
        // Only the low byte takes part in the ordering, so 0x102 sorts as 2. The values are named
        // because std::tie binds only to lvalues.
        const auto a_group = a.entry.props->display_group & 0xff;
        const auto b_group = b.entry.props->display_group & 0xff;
        return std::tie(a_group, title_of(*a.definition), name_of(*a.definition))
               < std::tie(b_group, title_of(*b.definition), name_of(*b.definition));
    });

    // Counted over all matched definitions, including those that end up without a processor.
    const bool several_cores = core_names.size() > 1;
    for (const candidate_t& candidate : candidates) {
        // A metric sampled on two machines can give two columns with the same title, each with a
        // processor made from its own machine's events.
        for (const auto& [vm, sampling] : candidate.definition->machines) {
            std::unique_ptr<metrics::i_metric_processor_t> processor;
            if (candidate.entry.props->factory) {
                processor = candidate.entry.props->factory(candidate.entry.consts, sampling.events, metadata.counters,
                                                           sampling.sampling_event_key);
            }
            // A metric without a factory, or whose factory returns null, gets no column for this
            // machine.
            if (processor == nullptr) {
                continue;
            }
            metric_column_t& column = contents.metric_columns.emplace_back();
            column.group = title_of(*candidate.definition);
            column.title = name_of(*candidate.definition);
            if (several_cores && !candidate.core_name.empty()) {
                column.title += " (" + candidate.core_name + ")";
            }
            column.visible_by_default = true;
            column.processor = std::move(processor);
            if (sampling.strobe_period != 0) {
                // A sampling counter that never became a column has no samples to strobe.
                const auto sampling_column = metadata.counters.find(sampling.sampling_event_key);
                if (sampling_column != metadata.counters.end()) {
                    // Metrics that share a sampling column write to the same key, so the last one
                    // in sorted order decides the threshold.
                    contents.strobe_thresholds[sampling_column->second] =
                        strobe_threshold(sampling.sample_period, sampling.strobe_period);
                }
            }
        }
    }
    // Tested before the metadata and the function columns are touched, so that a report without
    // metrics keeps just its raw columns.
    if (contents.metric_columns.empty()) {
        return;
    }

    // The event's title is its category, its name the event itself.
    std::stable_sort(event_groups.groups.begin(), event_groups.groups.end(),
                     [](const event_group_t& a, const event_group_t& b) {
                         return std::tie(a.event->title, a.event->name, a.cpu->display_name)
                                < std::tie(b.event->title, b.event->name, b.cpu->display_name);
                     });
    for (const event_group_t& group : event_groups.groups) {
        function_column_t& column = contents.function_columns.emplace_back();
        column.group = "Percentage of Total";
        column.title = std::string(group.event->title) + ": " + std::string(group.event->name);
        if (several_cores) {
            column.title += " (" + std::string(group.cpu->display_name) + ")";
        }
        column.visible_by_default = true;
        // The function owns its list of columns, because event_groups ends with this call while
        // the column lives on in contents.
        column.value = [columns = std::vector<column_uid_t>(group.columns.begin(), group.columns.end())](
                           std::span<const counter_value_t> totals, std::span<const counter_value_t> row) {
            return percentage_of_total(columns, totals, row);
        };
    }

    const std::uint64_t n = raw_count;
    // With 12 raw columns these get the uids 12, 13 and 14. They must come after the gap check
    // above, which shows that these uids are free; add_column fails on a taken one.
    metadata.add_column(column_uid_t(n), "Metrics", "Discarded metrics");
    metadata.add_column(column_uid_t(n + 1), "Metrics", "Strobe samples");
    metadata.add_column(column_uid_t(n + 2), "Metrics", "Nested calls count");
    contents.discarded_metrics_column = column_uid_t(n);
    contents.strobe_samples_column = column_uid_t(n + 1);
    contents.nested_calls_count_column = column_uid_t(n + 2);

    const column_uid_t sample_count = metadata.get_metric_sample_counter_uid();
    // Without a sample count column there is no total to divide by, so the percentage is left out.
    if (sample_count != column_uid_t::invalid) {
        function_column_t& column = contents.function_columns.emplace_back();
        column.group = "Metrics";
        column.title = "Percentage of Total Samples";
        column.visible_by_default = true;
        column.value = [sample_count](std::span<const counter_value_t> totals, std::span<const counter_value_t> row) {
            return percentage_of_total_samples(sample_count, totals, row);
        };
    }
}

}
