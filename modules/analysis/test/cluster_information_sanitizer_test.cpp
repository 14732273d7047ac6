/*
 * Checks how the clusters a capture describes are reconciled with the CPUs it recorded, which
 * yields cluster names, a cluster for each CPU and a completed list of CPU records. The fixture
 * takes three distinct CPU types from the built-in table, so the cases do not depend on particular
 * names in it. record() and record_named() make records with a known and an unknown CPU id. A
 * recording log sink catches the warning given when a description is ignored, and counts too large
 * for a machine must throw.
 */
#include "analysis/utils/cluster_information_sanitizer.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/log_level.hpp"
#include "test_support/recording_log_sink.hpp"
#include "zqcformat/counter_set_category_name.hpp"
#include "zqcformat/cpu_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::analysis {
namespace {

using zqcformat::state::cpu_record_t;
using zqcformat::state::cpu_records_t;
using zqcformat::state::cpu_topology_t;

/// A CPU type of the built-in table whose names and id lead back to it by every lookup.
struct cpu_type_t {
    // The cases describe clusters by cpu_name and expect display_name in the result, so the two
    // spellings must lead to the same type.
    std::string cpu_name;
    std::string display_name;
    std::uint32_t cpuid = 0;
};

std::vector<cpu_type_t> unambiguous_cpu_types()
{
    std::vector<cpu_type_t> types;
    for (const auto& row : cpu_table::rows()) {
        // The first id and the display name must both lead back to this very row. With a shared id
        // the lookup would return another row, and the expected name would be wrong.
        if (row.cpu_ids.empty() || cpu_table::find_by_cpuid(row.cpu_ids[0]) != &row
            || cpu_table::find_by_name(row.display_name) != &row) {
            continue;
        }
        const std::string display(row.display_name);
        // Both spellings must map to the display name; otherwise a described cluster and the CPUs
        // found for it would count as different types. Names that begin with Unknown are left out
        // because cluster names of that kind get special treatment, as a later test shows.
        if (counter_set_category_name(row.cpu_name, false) != display || counter_set_category_name(display, false) != display
            || counter_set_category_name(display, true) != display || display.rfind("Unknown", 0) == 0) {
            continue;
        }
        // Rows with the same display name would form one cluster, so the first is kept and a, b
        // and c stay distinct.
        if (std::none_of(types.begin(), types.end(), [&](const cpu_type_t& t) { return t.display_name == display; })) {
            types.push_back({std::string(row.cpu_name), display, row.cpu_ids[0]});
        }
    }
    return types;
}

// SetUp() checks that the table has no type with this id, so a record that carries it cannot be
// identified by its id.
constexpr std::uint32_t id_of_no_type = 0x99999;

cpu_record_t record(const cpu_type_t& type, std::optional<cpu_topology_t> topology = std::nullopt)
{
    // The reported name is not the type's display name: the CPU id decides.
    return {topology, "cpu as reported", type.cpuid};
}

cpu_record_t record_named(std::string name)
{
    return {std::nullopt, std::move(name), id_of_no_type};
}

class cluster_information_sanitizer_test : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp() makes googletest skip the test body, so no test runs with a, b or
    // c unset.
    void SetUp() override
    {
        const auto types = unambiguous_cpu_types();
        ASSERT_GE(types.size(), 3u) << "the CPU table has too few distinct types for these cases";
        a = types[0];
        b = types[1];
        c = types[2];
        ASSERT_EQ(cpu_table::find_by_cpuid(id_of_no_type), nullptr);
        // CPUs get this id when there are no records to take one from. If a table type had it as
        // well, the expected records could not be told from real ones.
        ASSERT_EQ(cpu_table::find_by_cpuid(0xfffff), nullptr);
    }

    cpu_type_t a;
    cpu_type_t b;
    cpu_type_t c;
};

TEST_F(cluster_information_sanitizer_test, reconciles_described_clusters_with_the_cpus_found)
{
    struct case_t {
        const char* what;
        std::uint32_t core_count;
        // Described clusters come in as number to name and CPU to number. They may contradict the
        // records, which is what most rows are about.
        std::map<std::uint32_t, std::string> names;
        std::map<std::uint32_t, std::uint32_t> cpus;
        cpu_records_t records;
        std::map<cluster_no_t, std::string> expected_names;
        // When CPUs of two described clusters all turn out to be the new type c, neither number
        // can go to c. It gets the next free number, 2, and cluster 1 stays listed as b without a
        // CPU.
        std::map<std::uint32_t, cluster_no_t> expected_cpus;
    };
    // The letters give the types of CPUs 0 to 3 in order: aabb has a on 0 and 1 and b on 2 and 3.
    const cpu_records_t aabb{{0, record(a)}, {1, record(a)}, {2, record(b)}, {3, record(b)}};
    const cpu_records_t ccbb{{0, record(c)}, {1, record(c)}, {2, record(b)}, {3, record(b)}};
    const cpu_records_t ccaa{{0, record(c)}, {1, record(c)}, {2, record(a)}, {3, record(a)}};
    const std::map<std::uint32_t, std::uint32_t> two_by_two{{0, 0}, {1, 0}, {2, 1}, {3, 1}};
    // In the take-over row, clusters 0 and 1 are described as a and b, but CPUs 0 and 1 are found
    // to be c. Type c is not described, so it takes number 0. With ccaa, CPUs 2 and 3 are a, whose
    // number 0 now belongs to c; a therefore moves to the new number 2, and b keeps number 1
    // although no CPU is left in it.
    const case_t cases[] = {
        {"no description: clusters in order of the types found", 4, {}, {}, aabb,
         {{0, a.display_name}, {1, b.display_name}}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"described numbers stay where the labels exist", 4, {{0, b.cpu_name}, {1, a.cpu_name}},
         {{0, 1}, {1, 1}, {2, 0}, {3, 0}}, aabb, {{0, b.display_name}, {1, a.display_name}},
         {{0, 1}, {1, 1}, {2, 0}, {3, 0}}},
        {"a lone Other cluster says nothing", 4, {{0, "Other"}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, aabb,
         {{0, a.display_name}, {1, b.display_name}}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"a described cluster of one new type takes its found cluster over", 4, {{0, a.cpu_name}, {1, b.cpu_name}},
         two_by_two, ccbb, {{0, c.display_name}, {1, b.display_name}}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"CPUs found in a taken-over cluster keep that cluster under a new number", 4,
         {{0, a.cpu_name}, {1, b.cpu_name}}, two_by_two, ccaa,
         {{0, c.display_name}, {1, b.display_name}, {2, a.display_name}}, {{0, 0}, {1, 0}, {2, 2}, {3, 2}}},
        {"every CPU in a found cluster: the description vanishes", 2, {{0, a.cpu_name}, {1, b.cpu_name}},
         {{0, 0}, {1, 1}}, {{0, record(c)}, {1, record(c)}}, {{0, c.display_name}}, {{0, 0}, {1, 0}}},
        {"one found cluster claimed by two described ones is taken by neither", 3, {{0, a.cpu_name}, {1, b.cpu_name}},
         {{0, 0}, {1, 1}}, {{0, record(c)}, {1, record(c)}, {2, record(a)}},
         {{0, a.display_name}, {1, b.display_name}, {2, c.display_name}}, {{0, 2}, {1, 2}, {2, 0}}},
        {"one known type among CPUs of no known type", 3, {}, {}, {{0, record(a)}, {1, record_named("Unknown")}, {2, record(a)}},
         {{0, a.display_name}}, {{0, 0}, {1, 0}, {2, 0}}},
        {"Perf Hardware without a known id", 1, {}, {}, {{0, record_named("Perf Hardware")}}, {{0, "Unknown"}},
         {{0, 0}}},
        {"a known id wins over the reported name", 1, {}, {}, {{0, {std::nullopt, "Perf Hardware", a.cpuid}}},
         {{0, a.display_name}}, {{0, 0}}},
        {"two types beside Other keep Other unknown", 3, {}, {},
         {{0, record(a)}, {1, record(b)}, {2, record_named("Unknown core")}},
         {{0, a.display_name}, {1, b.display_name}, {2, "Unknown"}}, {{0, 0}, {1, 1}, {2, 2}}},
        {"no records, no description", 4, {}, {}, {}, {{0, "Unknown"}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {"no CPUs at all", 0, {{0, a.cpu_name}}, {}, {}, {}, {}},
    };
    for (const auto& t : cases) {
        const auto result = sanitize_cluster_information(t.core_count, t.names, t.cpus, t.records);
        EXPECT_EQ(result.cluster_names, t.expected_names) << t.what;
        EXPECT_EQ(result.cpu_clusters, t.expected_cpus) << t.what;
        EXPECT_EQ(result.cores.size(), t.expected_cpus.size()) << t.what;
        // Renumbering must not leave a CPU with a cluster that has no name. The reverse is
        // allowed: a named cluster may have no CPUs.
        for (const auto& [cpu, cluster] : result.cpu_clusters) {
            EXPECT_EQ(result.cluster_names.count(cluster), 1u) << t.what << ": CPU " << cpu;
        }
    }
}

TEST_F(cluster_information_sanitizer_test, renames_cpus_by_their_ids_and_fills_the_missing_ones)
{
    // Two records have a topology and two have none. It must come through unchanged while the
    // reported name gives way to the display name.
    const cpu_records_t records{
        {0, record(a, cpu_topology_t{0, 0, 0, 0})}, {1, record(a)}, {2, record(b)}, {3, record(b, cpu_topology_t{3, 1, 1, 0})}};
    const auto result = sanitize_cluster_information(8, {}, {}, records);
    EXPECT_EQ(result.cores.at(0), (cpu_record_t{cpu_topology_t{0, 0, 0, 0}, a.display_name, a.cpuid}));
    EXPECT_EQ(result.cores.at(3), (cpu_record_t{cpu_topology_t{3, 1, 1, 0}, b.display_name, b.cpuid}));
    // CPUs 4 to 7 have no record and copy the name, id and cluster of CPU 3, the last one
    // recorded. Its topology is not copied, since it describes the place of that one CPU.
    for (std::uint32_t cpu = 4; cpu < 8; ++cpu) {
        EXPECT_EQ(result.cores.at(cpu), (cpu_record_t{std::nullopt, b.display_name, b.cpuid})) << cpu;
        EXPECT_EQ(result.cpu_clusters.at(cpu), 1u) << cpu;
    }

    // Below the lowest record, CPUs copy the lowest one.
    const auto gap = sanitize_cluster_information(0, {}, {}, {{2, record(a)}});
    EXPECT_EQ(gap.cores.at(0), (cpu_record_t{std::nullopt, a.display_name, a.cpuid}));
    // A core count of 0 does not limit the result: the record for CPU 2 extends it to three CPUs.
    EXPECT_EQ(gap.cpu_clusters, (std::map<std::uint32_t, cluster_no_t>{{0, 0}, {1, 0}, {2, 0}}));
}

TEST_F(cluster_information_sanitizer_test, without_records_names_cpus_after_their_described_cluster)
{
    // Just CPU 0 is described, and CPU 1 follows it in name and cluster. The description supplies
    // a name but no id.
    const auto described = sanitize_cluster_information(2, {{0, a.cpu_name}}, {{0, 0}}, {});
    EXPECT_EQ(described.cores.at(0), (cpu_record_t{std::nullopt, a.display_name, 0xfffff}));
    EXPECT_EQ(described.cores.at(1), described.cores.at(0));
    EXPECT_EQ(described.cluster_names, (std::map<cluster_no_t, std::string>{{0, a.display_name}}));
    EXPECT_EQ(described.cpu_clusters, (std::map<std::uint32_t, cluster_no_t>{{0, 0}, {1, 0}}));

    const auto undescribed = sanitize_cluster_information(4, {}, {}, {});
    for (std::uint32_t cpu = 0; cpu < 4; ++cpu) {
        EXPECT_EQ(undescribed.cores.at(cpu), (cpu_record_t{std::nullopt, "Unknown", 0xfffff})) << cpu;
    }
}

TEST_F(cluster_information_sanitizer_test, ignores_a_description_its_numbers_cannot_express_with_a_warning)
{
    struct case_t {
        const char* what;
        std::map<std::uint32_t, std::string> names;
        std::map<std::uint32_t, std::uint32_t> cpus;
    };
    // Cluster numbers have to run from 0 without a gap. In the last row the repeated name at 1 is
    // not a cluster of its own, which leaves 0 and 2, the same gap as in the row before.
    const case_t cases[] = {
        {"cluster 1 without cluster 0", {{1, a.cpu_name}}, {{0, 1}, {1, 1}}},
        {"numbers with a gap", {{0, a.cpu_name}, {2, b.cpu_name}}, {{0, 0}, {1, 2}}},
        {"a repeated name followed by a new one", {{0, a.cpu_name}, {1, a.cpu_name}, {2, b.cpu_name}},
         {{0, 1}, {1, 2}}},
    };
    for (const auto& t : cases) {
        test::recording_log_sink_t sink(logging::log_level_t::warning);
        // None of the descriptions has b at number 0, so the names expected below can come from
        // the records alone.
        const auto result = sanitize_cluster_information(2, t.names, t.cpus, {{0, record(b)}, {1, record(a)}});
        // The CPUs alone decide, as if nothing were described.
        EXPECT_EQ(result.cluster_names, (std::map<cluster_no_t, std::string>{{0, b.display_name}, {1, a.display_name}}))
            << t.what;
        EXPECT_EQ(result.cpu_clusters, (std::map<std::uint32_t, cluster_no_t>{{0, 0}, {1, 1}})) << t.what;
        // ASSERT guards the access to the first record below; a missing warning ends the whole
        // test, not just this case.
        ASSERT_EQ(sink.records.size(), 1u) << t.what;
        EXPECT_EQ(sink.records[0].level, logging::log_level_t::warning);
        // rfind() with position 0 can match at the start alone, so a result of 0 means that the
        // message begins with this text.
        EXPECT_EQ(sink.records[0].message.rfind("Ignoring the capture's cluster description", 0), 0u)
            << sink.records[0].message;
    }

    // A repeated name alone is fine: its later number is simply not a cluster of its own.
    test::recording_log_sink_t sink(logging::log_level_t::warning);
    const auto repeated = sanitize_cluster_information(2, {{0, a.cpu_name}, {1, a.cpu_name}}, {{0, 0}, {1, 0}},
                                                       {{0, record(a)}, {1, record(a)}});
    EXPECT_EQ(repeated.cluster_names, (std::map<cluster_no_t, std::string>{{0, a.display_name}}));
    EXPECT_TRUE(sink.records.empty());
}

TEST_F(cluster_information_sanitizer_test, ignores_unknown_cluster_names_and_fails_on_counts_of_no_machine)
{
    {
        test::recording_log_sink_t sink(logging::log_level_t::warning);
        const auto result =
            sanitize_cluster_information(2, {{0, "Unknown cluster"}, {1, a.cpu_name}}, {{0, 0}, {1, 1}},
                                         {{0, record(b)}, {1, record(a)}});
        // Treated as a description the numbers cannot express: the CPUs alone decide.
        EXPECT_EQ(result.cluster_names, (std::map<cluster_no_t, std::string>{{0, b.display_name}, {1, a.display_name}}));
        ASSERT_EQ(sink.records.size(), 1u);
        EXPECT_EQ(sink.records[0].message.rfind("Ignoring the capture's cluster description", 0), 0u)
            << sink.records[0].message;
    }
    // After an Other cluster the name is allowed.
    EXPECT_NO_THROW(sanitize_cluster_information(1, {{0, "Other"}, {1, "Unknown cluster"}}, {}, {}));

    struct case_t {
        const char* what;
        std::uint32_t core_count;
        std::map<std::uint32_t, std::uint32_t> cpus;
        codec_error_t code;
        std::map<std::uint32_t, cpu_record_t> records = {};
    };
    // The code tells which input was wrong: a bad core count is blamed on the captured XML, a bad
    // CPU number from the description or the records on the counters XML. CPU 0xffffffff plus 1
    // wraps to 0 in 32 bits, so a check made on the resulting count would let it pass.
    const case_t cases[] = {
        {"core count", 0xffffffffu, {}, codec_error_t::invalid_captured_xml},
        {"described CPU whose successor would wrap to 0", 0, {{0xffffffffu, 0}}, codec_error_t::invalid_counters_xml},
        {"described CPU just past the limit", 0, {{static_cast<std::uint32_t>(max_cpu_count), 0}},
         codec_error_t::invalid_counters_xml},
        {"CPU record just past the limit", 0, {}, codec_error_t::invalid_counters_xml,
         {{static_cast<std::uint32_t>(max_cpu_count), cpu_record_t{}}}},
        {"CPU record at the top of the range", 0, {}, codec_error_t::invalid_counters_xml, {{0xffffffffu, cpu_record_t{}}}},
    };
    for (const auto& t : cases) {
        try {
            sanitize_cluster_information(t.core_count, {}, t.cpus, t.records);
            // Reached when nothing was thrown. An exception of another type leaves the test body,
            // and googletest reports it as a failure.
            ADD_FAILURE() << t.what << " was accepted";
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), make_error_code(t.code)) << t.what;
        }
    }
    // The highest CPU number allowed is max_cpu_count - 1. All CPUs below it are filled in, so the
    // result has exactly max_cpu_count entries.
    EXPECT_EQ(sanitize_cluster_information(0, {}, {{max_cpu_count - 1, 0}}, {}).cores.size(), max_cpu_count);
}

}
}
