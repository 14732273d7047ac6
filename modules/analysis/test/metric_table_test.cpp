#include "analysis/metrics/metric_table.hpp"

#include "analysis/metrics/metric_processors.hpp"
#include "zqcformat/cpu_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::analysis::metrics {
namespace {

constexpr std::string_view separator = "_metric_";

std::string_view set_of(const metric_table_entry_t& row)
{
    return row.name.substr(0, row.name.find(separator));
}

std::string_view metric_of(const metric_table_entry_t& row)
{
    return row.name.substr(row.name.find(separator) + separator.size());
}

const metric_processor_info_t& info_of(const metric_table_entry_t& row)
{
    const metric_processor_info_t* info = find_metric_processor(row.props);
    EXPECT_NE(info, nullptr) << row.name;
    static const metric_processor_info_t none{};
    return info != nullptr ? *info : none;
}

/// The event numbers of a counter set in the compiled device tables; empty for an unknown set.
std::set<std::uint64_t> events_of(std::string_view counter_set)
{
    std::set<std::uint64_t> codes;
    for (const cpu_table::cpu_info_t& cpu : cpu_table::rows()) {
        if (cpu.counter_set == counter_set) {
            for (const cpu_table::pmu_event_info_t* event : cpu.counter_set_info.events) {
                if (event->event_code) {
                    codes.insert(*event->event_code);
                }
            }
        }
    }
    return codes;
}

TEST(metric_table, holds_every_row_under_its_own_static_key)
{
    const auto rows = metric_table_entries();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(metric_table().size(), rows.size()) << "a key occurs twice";
    for (const metric_table_entry_t& row : rows) {
        const auto it = metric_table().find(row.name);
        ASSERT_NE(it, metric_table().end()) << row.name;
        EXPECT_EQ(it->first.data(), row.name.data()) << "the key is not the row's string";
        EXPECT_EQ(it->second.props, row.props);
        EXPECT_EQ(it->second.consts, row.consts);
        ASSERT_NE(row.props, nullptr);
        ASSERT_NE(row.consts, nullptr);
    }
}

TEST(metric_table, rows_are_grouped_by_counter_set_and_alphabetical_within_a_set)
{
    std::set<std::string_view> finished;
    std::string_view current;
    std::string_view previous_metric;
    for (const metric_table_entry_t& row : metric_table_entries()) {
        ASSERT_NE(row.name.find(separator), std::string_view::npos) << row.name;
        if (set_of(row) != current) {
            EXPECT_TRUE(finished.insert(current).second || current.empty()) << current;
            EXPECT_EQ(finished.count(set_of(row)), 0U) << set_of(row) << " is split";
            current = set_of(row);
            previous_metric = {};
        }
        EXPECT_LT(previous_metric, metric_of(row)) << row.name;
        previous_metric = metric_of(row);
        EXPECT_EQ(metric_of(row), info_of(row).metric_name) << "the key names another metric than its class";
    }
}

TEST(metric_table, every_row_can_be_computed_from_its_counter_sets_events)
{
    static const std::set<std::string_view> top_down = {"retiring", "bad_speculation", "frontend_bound", "backend_bound"};
    static const std::vector<std::string_view> required = {
        "branch_mpki",         "cpi",            "ipc",          "l1d_cache_miss_ratio", "l1d_cache_mpki",
        "l1d_tlb_mpki",        "l1i_cache_miss_ratio", "l1i_cache_mpki", "l1i_tlb_mpki"};
    std::map<std::string_view, std::set<std::string_view>> metrics_by_set;
    std::map<std::string_view, const metric_consts_t*> consts_by_set;
    for (const metric_table_entry_t& row : metric_table_entries()) {
        const std::set<std::uint64_t> events = events_of(set_of(row));
        ASSERT_FALSE(events.empty()) << "no counter set " << set_of(row) << " in the device tables";
        const metric_processor_info_t& info = info_of(row);
        for (const std::uint32_t event : info.events) {
            EXPECT_EQ(events.count(event), 1U) << row.name << " reads event 0x" << std::hex << event;
        }
        metrics_by_set[set_of(row)].insert(metric_of(row));
        const auto [it, first] = consts_by_set.emplace(set_of(row), row.consts);
        EXPECT_EQ(it->second, row.consts) << row.name << ": one constants record per set";

        const metric_consts_t& consts = *row.consts;
        if (top_down.count(info.metric_name) != 0) {
            EXPECT_NE(consts.slots, 0U) << row.name;
        }
        const std::string_view cls = info.class_name;
        if (cls == "metric_backend_bound_1_processor_t") {
            EXPECT_NE(consts.backend_mispredict_weight, 0U) << row.name;
        }
        if (cls == "metric_frontend_bound_1_processor_t" || cls == "metric_frontend_bound_2_processor_t") {
            EXPECT_NE(consts.frontend_mispredict_weight, 0U) << row.name;
        }
        if (cls == "metric_bad_speculation_0_processor_t") {
            EXPECT_NE(consts.frontend_mispredict_weight + consts.backend_mispredict_weight, 0U) << row.name;
        }
    }
    for (const auto& [set, metrics] : metrics_by_set) {
        for (const std::string_view metric : required) {
            EXPECT_EQ(metrics.count(metric), 1U) << set << " lacks " << metric;
        }
    }
    // Every counter set of the device tables has rows.
    for (const cpu_table::cpu_info_t& cpu : cpu_table::rows()) {
        EXPECT_EQ(metrics_by_set.count(cpu.counter_set), 1U) << cpu.counter_set;
    }
}

TEST(metric_table, every_class_is_used_and_every_variant_sorts_in_its_metrics_group)
{
    std::set<const metric_props_t*> used;
    for (const metric_table_entry_t& row : metric_table_entries()) {
        used.insert(row.props);
    }
    std::map<std::string_view, std::uint64_t> group_of;
    for (const metric_processor_info_t& info : metric_processors()) {
        EXPECT_EQ(used.count(info.props), 1U) << info.class_name << " is named by no row";
        EXPECT_LE(info.props->display_group, 19U) << info.class_name;
        const auto [it, first] = group_of.emplace(info.metric_name, info.props->display_group);
        EXPECT_EQ(it->second, info.props->display_group) << info.class_name;
    }
    EXPECT_EQ(group_of.at("cpi"), 0U);
    EXPECT_EQ(group_of.at("ipc"), 1U);
    for (const auto& [metric, group] : group_of) {
        if (metric != "cpi" && metric != "ipc") {
            EXPECT_GT(group, 1U) << metric;
        }
    }
}

TEST(metric_table, finds_only_exact_keys)
{
    // The same metric name computes different formulas on two counter sets.
    const auto heron = metric_table().find("QELTv8_Faldron_Heron_metric_backend_bound");
    const auto osprey = metric_table().find("QELTv9_Faldron_Osprey_metric_backend_bound");
    ASSERT_NE(heron, metric_table().end());
    ASSERT_NE(osprey, metric_table().end());
    EXPECT_EQ(heron->second.props, &metric_backend_bound_0_props);
    EXPECT_EQ(osprey->second.props, &metric_backend_bound_1_props);
    for (const std::string_view key : {"QELTv8_Faldron_heron_metric_backend_bound", "QELTV8_FALDRON_HERON_METRIC_CPI",
                                       "QELTv8_Faldron_Heron_metric_backend_bound_0", "QELTv8_Faldron_Heron_metric_",
                                       "Unknown_Core_metric_cpi", "QELTv8_Faldron_Heron_metric_cpi "}) {
        EXPECT_EQ(metric_table().count(key), 0U) << key;
    }
}

TEST(metric_table, the_first_row_of_a_key_wins)
{
    const metric_consts_t a{1, 0, 0};
    const metric_consts_t b{2, 0, 0};
    const metric_table_entry_t rows[] = {
        {"X_metric_cpi", &metric_cpi_props, &a},
        {"X_metric_ipc", &metric_ipc_props, &a},
        {"X_metric_cpi", &metric_ipc_props, &b},
    };
    metric_table_t table;
    insert_metric_table_entries(table, rows);
    ASSERT_EQ(table.size(), 2U);
    EXPECT_EQ(table.at("X_metric_cpi").props, &metric_cpi_props);
    EXPECT_EQ(table.at("X_metric_cpi").consts, &a);
}

}
}
