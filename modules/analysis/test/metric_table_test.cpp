/*
 * Checks the metric table against the metric processors and the compiled device tables. Each row
 * joins a key, made of a counter set, "_metric_" and a metric name, to a processor's props and a
 * constants record. Small helpers split the key and find the processor's info through its props;
 * the tests then walk the rows to check keys, order, events, constants and display groups. One
 * large test pins exact counts, so a change to the table's rows has to be matched in its expected
 * numbers.
 */
#include "analysis/metrics/metric_table.hpp"

#include "analysis/metrics/metric_processors.hpp"
#include "zqcformat/cpu_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvane::analysis::metrics {
namespace {

constexpr std::string_view separator = "_metric_";

// Takes the part before the first separator: "X_metric_cpi" gives "X". Without a separator the
// whole name comes back.
std::string_view set_of(const metric_table_entry_t& row)
{
    return row.name.substr(0, row.name.find(separator));
}

// Starts 8 characters past the beginning of the separator, so "X_metric_cpi" gives "cpi". The name
// must contain the separator, since find's npos is not checked here.
std::string_view metric_of(const metric_table_entry_t& row)
{
    return row.name.substr(row.name.find(separator) + separator.size());
}

// Looks the processor up by the address of its props. EXPECT_NE records a failure but does not
// leave the function, so an empty static record takes the place of a null result and the returned
// reference outlives the call.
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
    // The loop does not stop at the first match, so CPUs that share a counter set all contribute;
    // the std::set drops numbers met again.
    for (const cpu_table::cpu_info_t& cpu : cpu_table::rows()) {
        if (cpu.counter_set == counter_set) {
            for (const cpu_table::pmu_event_info_t* event : cpu.counter_set_info.events) {
                // An event can be without a number, so event_code is tested before it is
                // dereferenced.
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
    // The map keeps one entry per key, so two rows with the same key would leave it smaller than
    // the row list.
    EXPECT_EQ(metric_table().size(), rows.size()) << "a key occurs twice";
    for (const metric_table_entry_t& row : rows) {
        const auto it = metric_table().find(row.name);
        ASSERT_NE(it, metric_table().end()) << row.name;
        // Compares addresses, not characters: the key has to view the row's own string, and an
        // equal string stored elsewhere would fail.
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
        // A change of set closes the previous one. With rows of sets A, B, A, the step to B puts A
        // into finished, and the return to A is then reported as a split.
        if (set_of(row) != current) {
            EXPECT_TRUE(finished.insert(current).second || current.empty()) << current;
            EXPECT_EQ(finished.count(set_of(row)), 0U) << set_of(row) << " is split";
            current = set_of(row);
            // Alphabetical order starts afresh in each set; the empty view sorts before every
            // nonempty metric name.
            previous_metric = {};
        }
        // The comparison is strict, so a metric repeated within a set fails as well as one out of
        // order.
        EXPECT_LT(previous_metric, metric_of(row)) << row.name;
        previous_metric = metric_of(row);
        EXPECT_EQ(metric_of(row), info_of(row).metric_name) << "the key names another metric than its class";
    }
}

TEST(metric_table, every_row_can_be_computed_from_its_counter_sets_events)
{
    static const std::set<std::string_view> top_down = {"retiring", "bad_speculation", "frontend_bound", "backend_bound"};
    // The smallest sets in the size list further down hold 9 metrics, which are then exactly these
    // nine.
    static const std::vector<std::string_view> required = {
        "branch_mpki",         "cpi",            "ipc",          "l1d_cache_miss_ratio", "l1d_cache_mpki",
        "l1d_tlb_mpki",        "l1i_cache_miss_ratio", "l1i_cache_mpki", "l1i_tlb_mpki"};
    std::map<std::string_view, std::set<std::string_view>> metrics_by_set;
    std::map<std::string_view, const metric_consts_t*> consts_by_set;
    for (const metric_table_entry_t& row : metric_table_entries()) {
        const std::set<std::uint64_t> events = events_of(set_of(row));
        // An unknown set yields no events, so this ties the set name in the key to the device
        // tables. The last loop of the test checks the opposite direction.
        ASSERT_FALSE(events.empty()) << "no counter set " << set_of(row) << " in the device tables";
        const metric_processor_info_t& info = info_of(row);
        for (const std::uint32_t event : info.events) {
            EXPECT_EQ(events.count(event), 1U) << row.name << " reads event 0x" << std::hex << event;
        }
        metrics_by_set[set_of(row)].insert(metric_of(row));
        // emplace leaves an existing entry alone, so the iterator refers to the record of the
        // set's first row. Later rows must hold the same address; a second record with equal
        // numbers would fail.
        const auto [it, first] = consts_by_set.emplace(set_of(row), row.consts);
        EXPECT_EQ(it->second, row.consts) << row.name << ": one constants record per set";

        const metric_consts_t& consts = *row.consts;
        // The metric name carries no variant number, so backend_bound_0 and backend_bound_1 both
        // need a nonzero slot count. The weight checks below go by class name because they apply
        // to certain variants only.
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
            // One nonzero weight is enough: the constants {8, 4, 0}, expected below for a set that
            // uses this class, give 4 + 0 = 4.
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

/// A class's metric name with its variant: "metric_branch_mpki_0_processor_t" -> "branch_mpki_0".
std::string variant_of(const metric_table_entry_t& row)
{
    std::string_view name = info_of(row).class_name;
    // Cuts 7 and then 12 characters by length without comparing the text, so the class name must
    // have both parts. A name without a variant number, such as "metric_cpi_processor_t", gives
    // just "cpi", equal to the metric name.
    name.remove_prefix(std::string_view("metric_").size());
    name.remove_suffix(std::string_view("_processor_t").size());
    return std::string(name);
}

/// The rows of one counter set.
struct counter_set_rows_t {
    const metric_consts_t* consts = nullptr;
    std::set<std::string> metrics;
    /// The variants of its top-down metrics.
    std::set<std::string> top_down;
    /// Whether it has a stall-detail metric (display groups 9 and 10) besides backend_mem_bound.
    bool stall_detail = false;
};

// Folds the rows into one record per counter set; operator[] creates the record at a set's first
// row. Each row overwrites consts, which loses nothing as long as the rows of a set share one
// record, as the test above requires.
std::map<std::string_view, counter_set_rows_t> counter_sets()
{
    static const std::set<std::string_view> top_down = {"retiring", "bad_speculation", "frontend_bound", "backend_bound"};
    std::map<std::string_view, counter_set_rows_t> sets;
    for (const metric_table_entry_t& row : metric_table_entries()) {
        counter_set_rows_t& set = sets[set_of(row)];
        set.consts = row.consts;
        set.metrics.insert(std::string(metric_of(row)));
        if (top_down.count(metric_of(row)) != 0) {
            set.top_down.insert(variant_of(row));
        }
        const std::uint8_t group = row.props->display_group;
        // Once true, the flag stays true for the set. backend_mem_bound alone does not set it: the
        // variant counts below expect it in 3 + 13 = 16 sets, while at most 6 sets can have stall
        // detail.
        set.stall_detail = set.stall_detail || ((group == 9 || group == 10) && metric_of(row) != "backend_mem_bound");
    }
    return sets;
}

// The CPU models the program supports: how many counter sets, how many metrics each has, their
// constants and which formula each of them uses.
TEST(metric_table, covers_the_supported_cpu_models_with_their_metrics_constants_and_formulas)
{
    const auto sets = counter_sets();
    EXPECT_EQ(sets.size(), 30U);
    EXPECT_EQ(metric_table_entries().size(), 1264U);

    // A multiset keeps equal sizes and sorts them, so the comparison does not depend on which set
    // has which size.
    std::multiset<std::size_t> sizes;
    for (const auto& [name, set] : sets) {
        sizes.insert(set.metrics.size());
    }
    // The 30 sizes add up to the 1264 rows expected above, so adding or removing a metric changes
    // both numbers.
    const std::multiset<std::size_t> expected_sizes = {9,  9,  9,  14, 25, 28, 28, 39, 42, 42, 42, 44, 46, 46, 46,
                                                       46, 46, 46, 46, 46, 47, 47, 47, 47, 48, 49, 49, 73, 77, 81};
    EXPECT_EQ(sizes, expected_sizes);

    // Constants: none in 13 sets; a slot count alone in 14, one of them (5 slots) without
    // top-down metrics; each weighted record once. Top-down variants by the kind of record.
    using consts_t = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
    using top_down_t = std::set<std::string>;
    const top_down_t slots_only = {"backend_bound_0", "retiring_1"};
    const top_down_t slots_only_stall_detail = {"backend_bound_0", "bad_speculation_2", "frontend_bound_0", "retiring_1"};
    std::size_t without = 0;
    std::map<std::uint32_t, std::size_t> slot_counts;
    std::map<top_down_t, std::size_t> slots_only_top_down;
    std::map<consts_t, top_down_t> weighted;
    for (const auto& [name, set] : sets) {
        SCOPED_TRACE(name);
        const consts_t consts{set.consts->slots, set.consts->frontend_mispredict_weight, set.consts->backend_mispredict_weight};
        // Each set falls into exactly one of three branches: no constants, slots only, or
        // weighted. The expected totals are 13 + 14 + 3 = 30 sets.
        if (consts == consts_t{0, 0, 0}) {
            ++without;
            EXPECT_TRUE(set.top_down.empty());
            EXPECT_FALSE(set.stall_detail);
        }
        else if (std::get<1>(consts) == 0 && std::get<2>(consts) == 0) {
            ++slot_counts[std::get<0>(consts)];
            ++slots_only_top_down[set.top_down];
            // Without weights, the stall detail brings its own front-end and speculation formulas.
            EXPECT_EQ(set.stall_detail, set.top_down == slots_only_stall_detail);
            if (set.top_down.empty()) {
                EXPECT_EQ(std::get<0>(consts), 5U);
            }
        }
        else {
            // The key is the whole triple of slots and weights, so emplace fails when a second set
            // has the same three numbers, even if its formulas differ.
            EXPECT_TRUE(weighted.emplace(consts, set.top_down).second) << "a second set with these weights";
        }
    }
    EXPECT_EQ(without, 13U);
    std::size_t slot_sets = 0;
    for (const auto& [slots, count] : slot_counts) {
        // Only the permitted slot counts and their total are checked, not how many sets have each
        // count.
        EXPECT_TRUE(slots == 3 || slots == 5 || slots == 6 || slots == 8 || slots == 10) << slots;
        slot_sets += count;
    }
    EXPECT_EQ(slot_sets, 14U);
    // The counts 1 + 10 + 3 make up the 14 slots-only sets. The ten have neither a bad_speculation
    // nor a frontend_bound metric.
    const std::map<top_down_t, std::size_t> expected_slots_only = {{{}, 1}, {slots_only, 10}, {slots_only_stall_detail, 3}};
    EXPECT_EQ(slots_only_top_down, expected_slots_only);
    // The numbers stand in the order slots, front-end weight, back-end weight. backend_bound_1
    // goes with a nonzero back-end weight; {8, 4, 0} keeps backend_bound_0.
    const std::map<consts_t, top_down_t> expected_weighted = {
        {{5, 1, 3}, {"backend_bound_1", "bad_speculation_0", "frontend_bound_2", "retiring_1"}},
        {{8, 4, 0}, {"backend_bound_0", "bad_speculation_0", "frontend_bound_1", "retiring_1"}},
        {{8, 1, 3}, {"backend_bound_1", "bad_speculation_0", "frontend_bound_1", "retiring_0"}},
    };
    EXPECT_EQ(weighted, expected_weighted);

    // How many sets use each formula of a metric that has several.
    std::map<std::string, std::size_t> variants;
    for (const metric_table_entry_t& row : metric_table_entries()) {
        // A class without a variant number has its metric name as its variant and is skipped, so
        // only numbered formulas are counted.
        if (variant_of(row) != info_of(row).metric_name) {
            ++variants[variant_of(row)];
        }
    }
    // These counts must agree with the top-down sets above. For example, retiring_1 occurs in 10 +
    // 3 slots-only sets and 2 weighted ones, which makes 15. For a metric that every set has, the
    // variants add up to 30, as in 22 + 8 for branch_mpki.
    const std::map<std::string, std::size_t> expected_variants = {
        {"backend_bound_0", 14},
        {"backend_bound_1", 2},
        {"backend_mem_bound_0", 3},
        {"backend_mem_bound_1", 13},
        {"backend_mem_cache_bound_0", 2},
        {"backend_mem_cache_bound_1", 1},
        {"backend_mem_store_bound_0", 2},
        {"backend_mem_store_bound_1", 1},
        {"backend_mem_tlb_bound_0", 1},
        {"backend_mem_tlb_bound_1", 2},
        {"backend_stall_interlock_bound_0", 1},
        {"backend_stall_interlock_bound_1", 2},
        {"bad_speculation_0", 3},
        {"bad_speculation_2", 3},
        {"branch_mpki_0", 22},
        {"branch_mpki_1", 8},
        {"dtlb_walk_average_depth_0", 2},
        {"dtlb_walk_average_depth_1", 1},
        {"frontend_bound_0", 3},
        {"frontend_bound_1", 2},
        {"frontend_bound_2", 1},
        {"itlb_walk_average_depth_0", 1},
        {"itlb_walk_average_depth_1", 2},
        {"l1d_cache_mpki_0", 4},
        {"l1d_cache_mpki_1", 3},
        {"l1d_cache_mpki_2", 23},
        {"l2_cache_mpki_0", 3},
        {"l2_cache_mpki_1", 23},
        {"l2d_cache_mpki_0", 3},
        {"l2d_cache_mpki_1", 23},
        {"retiring_0", 1},
        {"retiring_1", 15},
    };
    EXPECT_EQ(variants, expected_variants);
}

TEST(metric_table, every_class_is_used_and_every_variant_sorts_in_its_metrics_group)
{
    std::set<const metric_props_t*> used;
    for (const metric_table_entry_t& row : metric_table_entries()) {
        used.insert(row.props);
    }
    std::map<std::string_view, std::uint64_t> group_of;
    for (const metric_processor_info_t& info : metric_processors()) {
        // Rows and processors are matched by the address of the props, so a processor that no row
        // refers to is reported here.
        EXPECT_EQ(used.count(info.props), 1U) << info.class_name << " is named by no row";
        EXPECT_LE(info.props->display_group, 19U) << info.class_name;
        // The first variant of a metric fixes its display group; emplace then returns that entry
        // for later variants, which must have the same group.
        const auto [it, first] = group_of.emplace(info.metric_name, info.props->display_group);
        EXPECT_EQ(it->second, info.props->display_group) << info.class_name;
    }
    EXPECT_EQ(group_of.at("cpi"), 0U);
    EXPECT_EQ(group_of.at("ipc"), 1U);
    // Groups 0 and 1 belong to cpi and ipc alone.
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
    // Each key is a near miss: other letter case, an added variant number, an empty metric name,
    // an unknown set or a trailing space.
    for (const std::string_view key : {"QELTv8_Faldron_heron_metric_backend_bound", "QELTV8_FALDRON_HERON_METRIC_CPI",
                                       "QELTv8_Faldron_Heron_metric_backend_bound_0", "QELTv8_Faldron_Heron_metric_",
                                       "Unknown_Core_metric_cpi", "QELTv8_Faldron_Heron_metric_cpi "}) {
        EXPECT_EQ(metric_table().count(key), 0U) << key;
    }
}

TEST(metric_table, the_first_row_of_a_key_wins)
{
    // The table stores the addresses of these records, so they must live as long as it is used.
    // Their different addresses show which row an entry came from.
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
    // The third row repeats the first key with other props and another record. Both fields must
    // still come from the first row, so a partial overwrite would also fail.
    EXPECT_EQ(table.at("X_metric_cpi").props, &metric_cpi_props);
    EXPECT_EQ(table.at("X_metric_cpi").consts, &a);
}

}
}
