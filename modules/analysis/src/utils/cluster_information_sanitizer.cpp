/*
 * Decides for each CPU of a target which cluster it belongs to, what that cluster is called and
 * which record describes the CPU. The captured description is only a proposal: its names seed
 * clusters 0 to K-1, each CPU then joins a cluster by its own type, and clusters numbered from K
 * up are matched back to described ones where the CPUs allow it. Afterwards unmatched described
 * clusters may be dropped, unknown CPUs folded into a sole known type, and the catch-all cluster
 * named. The steps share one object's members and must keep the order in run(), since each relies
 * on the numbering left before it.
 */
#include "analysis/utils/cluster_information_sanitizer.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/log_record.hpp"
#include "zqcformat/counter_set_category_name.hpp"
#include "zqcformat/cpu_table.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::analysis {
namespace {

using zqcformat::state::cpu_record_t;
using zqcformat::state::cpu_records_t;

constexpr std::string_view core_name_prefix_unknown = "Unknown";
constexpr std::string_view other_label = "Other";
constexpr std::string_view perf_hardware_label = "Perf Hardware";
/// The CPU id of a CPU that nothing describes.
constexpr std::uint32_t unknown_cpuid = 0xfffff;

bool starts_with(std::string_view text, std::string_view prefix) noexcept
{
    // substr clamps the length to the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

/// The CPU-type name a described cluster name stands for, or the name itself.
std::string mapped_cluster_name(const std::string& name)
{
    auto mapped = counter_set_category_name(name, false);
    return mapped.empty() ? name : mapped;
}

/// The working state of one run. The members keep the names under which the checks report.
class cluster_sanitizer_t {
public:
    // Keeps a reference, so the map must outlive the object. run() moves its results out of the
    // members, so an object serves a single call.
    explicit cluster_sanitizer_t(const std::map<std::uint32_t, std::uint32_t>& described_cpu_clusters)
        : described_cpu_clusters_(described_cpu_clusters)
    {
    }

    cluster_information_t run(std::uint32_t core_count, const std::map<std::uint32_t, std::string>& described_cluster_names,
                              const cpu_records_t& cpu_records);

private:
    void seed_clusters(const std::map<std::uint32_t, std::string>& described_cluster_names);
    void forget_clusters();
    void add_missing_record(std::uint32_t cpu, const std::map<std::uint32_t, std::string>& described_cluster_names);
    void assign_cpu_cluster(std::uint32_t cpu);
    void reconcile_with_description();
    void renumber(const std::map<cluster_no_t, std::optional<cluster_no_t>>& new_numbers);
    void drop_described_clusters();
    void collapse_unknown_clusters();
    void name_other_cluster();

    const std::map<std::uint32_t, std::uint32_t>& described_cpu_clusters_;

    // Keyed by the label that CPUs are matched on, which can differ from the name shown for the
    // cluster in display_names.
    std::map<std::string, cluster_no_t> label_to_cluster;
    // Indexed by cluster number: position n holds the label of cluster n. Renumbering and dropping
    // clusters must therefore change this vector together with label_to_cluster.
    std::vector<std::string> unique_cluster_names;
    cluster_no_t cluster_id_counter = 0;
    /// K: the clusters below it were taken over from the description.
    cluster_no_t described_cluster_count = 0;
    // The distinct type names of the CPUs put under the "Other" label; name_other_cluster uses the
    // set when it holds exactly one.
    std::set<std::string> other_core_names;

    std::map<cluster_no_t, std::string> display_names;
    std::map<std::uint32_t, cluster_no_t> cpu_clusters;
    cpu_records_t cores;
};

cluster_information_t cluster_sanitizer_t::run(std::uint32_t core_count,
                                               const std::map<std::uint32_t, std::string>& described_cluster_names,
                                               const cpu_records_t& cpu_records)
{
    for (const auto& [cpu, record] : cpu_records) {
        cpu_record_t copy = record;
        // A cpuid found in the CPU table decides the name, whatever the record says. The recorded
        // name is mapped to a category only when the cpuid is not listed, and it stays as it is
        // when that mapping yields nothing.
        if (const auto* row = cpu_table::find_by_cpuid(record.cpuid)) {
            copy.name = std::string(row->display_name);
        }
        else if (auto category = counter_set_category_name(record.name, false); !category.empty()) {
            copy.name = std::move(category);
        }
        const bool inserted = cores.emplace(cpu, std::move(copy)).second;
        CORVANE_CHECK(inserted);
    }

    seed_clusters(described_cluster_names);

    // Counted in 64 bits: a CPU number of 2^32-1 must not wrap the count to 0.
    std::uint64_t cpu_count = core_count;
    // The map is ordered, so rbegin() is the highest CPU number. A core count of 4 with a
    // described CPU 5 gives a count of 6, and the CPUs in between are filled in below.
    if (!described_cpu_clusters_.empty()) {
        cpu_count = std::max<std::uint64_t>(cpu_count, std::uint64_t(described_cpu_clusters_.rbegin()->first) + 1);
    }
    if (!cores.empty()) {
        cpu_count = std::max<std::uint64_t>(cpu_count, std::uint64_t(cores.rbegin()->first) + 1);
    }
    // Each source is tested separately so that the error can name the one at fault. This must
    // precede the loop, which creates a record for each number below the count.
    if (core_count > max_cpu_count) {
        throw codec_exception_t(codec_error_t::invalid_captured_xml,
                                "the target's core count " + std::to_string(core_count) + " is not a machine's");
    }
    if (!described_cpu_clusters_.empty() && described_cpu_clusters_.rbegin()->first >= max_cpu_count) {
        throw codec_exception_t(codec_error_t::invalid_counters_xml,
                                "CPU " + std::to_string(described_cpu_clusters_.rbegin()->first)
                                    + " of the cluster description is not a machine's");
    }
    if (!cores.empty() && cores.rbegin()->first >= max_cpu_count) {
        throw codec_exception_t(codec_error_t::invalid_counters_xml,
                                "CPU " + std::to_string(cores.rbegin()->first) + " of the capture's records is not a machine's");
    }
    // Follows from the three tests above: a highest CPU number below the limit, plus one, is at
    // most the limit.
    CORVANE_CHECK(cpu_count <= max_cpu_count);

    for (std::uint32_t cpu = 0; cpu < cpu_count; ++cpu) {
        // The record must exist before the cluster is assigned, because assign_cpu_cluster reads
        // it with at(). Going upwards also lets a filled-in record serve as the source for the
        // next gap.
        if (cores.count(cpu) == 0) {
            add_missing_record(cpu, described_cluster_names);
        }
        assign_cpu_cluster(cpu);
    }
    if (cpu_count > 0) {
        reconcile_with_description();
    }
    // True when not one CPU ended in a described cluster, neither by its label nor by a take-over
    // in reconcile_with_description. The description then contributes nothing, and the found
    // clusters move down to start at 0.
    const bool all_found = std::all_of(cpu_clusters.begin(), cpu_clusters.end(),
                                       [&](const auto& entry) { return entry.second >= described_cluster_count; });
    if (cpu_count == 0 || all_found) {
        drop_described_clusters();
    }
    collapse_unknown_clusters();
    name_other_cluster();
    return {std::move(display_names), std::move(cpu_clusters), std::move(cores)};
}

void cluster_sanitizer_t::seed_clusters(const std::map<std::uint32_t, std::string>& described_cluster_names)
{
    bool is_other = false;
    std::optional<cluster_no_t> highest_added;
    for (const auto& [id, name] : described_cluster_names) {
        const auto mapped_name = mapped_cluster_name(name);
        if (mapped_name == other_label) {
            is_other = true;
        }
        // The test is skipped once a cluster named "Other" has been met at this or a lower id, so
        // an "Unknown..." cluster after it is accepted.
        if (!is_other && starts_with(mapped_name, core_name_prefix_unknown)) {
            // "Unknown..." names the CPUs this program fills in itself, so a description using it
            // cannot be told apart from them.
            CORVANE_LOG(warning) << "Ignoring the capture's cluster description: cluster " << id << " is named \""
                                 << name << "\"";
            forget_clusters();
            return;
        }
        // Repeated names are skipped before the number is checked, so a repeat does no harm at the
        // end but leaves a gap in the middle. Ids 0 "A", 1 "B", 2 "A" are accepted as two
        // clusters, whereas 0 "A", 1 "A", 2 "B" fails at id 2, where 1 was due.
        if (label_to_cluster.count(mapped_name) > 0) {
            continue;
        }
        if (unique_cluster_names.size() != id) {
            // Legal input that these numbers cannot express: the CPUs alone decide the clusters.
            CORVANE_LOG(warning) << "Ignoring the capture's cluster description: its clusters of distinct CPU types"
                                    " are not numbered 0, 1, 2, ... (cluster "
                                 << id << " \"" << name << "\" stands where " << unique_cluster_names.size()
                                 << " was due)";
            forget_clusters();
            return;
        }
        label_to_cluster.emplace(mapped_name, id);
        display_names[id] = mapped_name;
        unique_cluster_names.push_back(mapped_name);
        highest_added = id;
    }
    if (is_other && unique_cluster_names.size() == 1) {
        // A lone "Other" cluster says nothing about the CPUs.
        forget_clusters();
        return;
    }
    // Accepted ids run without gaps from 0, so the highest one plus 1 is also the number of names.
    // New clusters are numbered from there, which is how later steps tell found clusters from
    // described ones.
    described_cluster_count = highest_added ? *highest_added + 1 : 0;
    cluster_id_counter = described_cluster_count;
}

// Undoes a partly finished seeding. With K back at 0, the CPUs alone create the clusters, numbered
// from 0.
void cluster_sanitizer_t::forget_clusters()
{
    label_to_cluster.clear();
    unique_cluster_names.clear();
    display_names.clear();
    described_cluster_count = 0;
    cluster_id_counter = 0;
}

void cluster_sanitizer_t::add_missing_record(std::uint32_t cpu,
                                             const std::map<std::uint32_t, std::string>& described_cluster_names)
{
    cpu_record_t record;
    if (!cores.empty()) {
        // The nearest CPU below, else the lowest one above.
        const auto above = cores.lower_bound(cpu);
        // With records for CPUs 2 and 5 only, CPU 0 copies from 2, CPU 1 from the new record of 0,
        // and CPUs 3 and 4 each from the CPU just below.
        const auto source = above != cores.begin() ? std::prev(above) : cores.begin();
        if (source == cores.end()) {
            CORVANE_FAIL("should not be reachable");
        }
        record.name = source->second.name;
        record.cpuid = source->second.cpuid;
    }
    else {
        // Reached only while there is no record at all, thus for CPU 0; the CPUs after it copy the
        // record made here.
        record.cpuid = unknown_cpuid;
        const auto described = described_cpu_clusters_.find(cpu);
        if (described != described_cpu_clusters_.end()) {
            const auto name = described_cluster_names.find(described->second);
            if (name != described_cluster_names.end()) {
                record.name = mapped_cluster_name(name->second);
            }
        }
        if (record.name.empty()) {
            record.name = std::string(core_name_prefix_unknown);
        }
    }
    const bool inserted = cores.emplace(cpu, std::move(record)).second;
    CORVANE_CHECK(inserted);
}

void cluster_sanitizer_t::assign_cpu_cluster(std::uint32_t cpu)
{
    const auto& record = cores.at(cpu);
    const std::string& t = record.name;
    const std::string m = counter_set_category_name(t, true);
    const cpu_table::cpu_info_t* r = cpu_table::find_by_cpuid(record.cpuid);
    // The cpuid is the stronger evidence; the name is looked up only when the cpuid is not in the
    // table, with the mapped name preferred over the raw one.
    if (r == nullptr) {
        r = cpu_table::find_by_name(!m.empty() ? m : t);
    }
    const auto is_label = [&](std::string_view text) {
        return !text.empty() && label_to_cluster.count(std::string(text)) > 0;
    };

    std::string label;
    std::string display;
    // The order of the cases is the priority. Placeholder names come first, then names that match
    // an existing label, so that a CPU joins a described cluster instead of opening a second one
    // for the same type. Only after that does a CPU introduce a label of its own. The label
    // decides the cluster, while the display name prefers the CPU table's wording.
    if (t == perf_hardware_label) {
        label = perf_hardware_label;
        display = core_name_prefix_unknown;
    }
    else if (t == other_label || starts_with(t, core_name_prefix_unknown)) {
        // The CPU shows as unknown for now, but a type that its cpuid or name reveals is
        // remembered for name_other_cluster.
        other_core_names.insert(r != nullptr ? std::string(r->display_name) : std::string(core_name_prefix_unknown));
        label = other_label;
        display = core_name_prefix_unknown;
    }
    else if (r != nullptr && is_label(r->cpu_name)) {
        label = r->cpu_name;
        display = r->display_name;
    }
    else if (r != nullptr && is_label(r->display_name)) {
        label = display = r->display_name;
    }
    else if (r != nullptr && is_label(m)) {
        label = m;
        display = r->display_name;
    }
    else if (r != nullptr && is_label(t)) {
        label = t;
        display = r->display_name;
    }
    else if (r != nullptr) {
        label = display = r->display_name;
    }
    else if (is_label(m)) {
        label = display = m;
    }
    else if (is_label(t)) {
        label = display = t;
    }
    else if (!m.empty()) {
        label = display = m;
    }
    else if (!t.empty()) {
        label = display = t;
    }
    else {
        label = display = core_name_prefix_unknown;
    }

    auto it = label_to_cluster.find(label);
    if (it == label_to_cluster.end()) {
        // The next free number must equal the vector's size, or the label pushed below would land
        // at an index other than its cluster number.
        CORVANE_CHECK(unique_cluster_names.size() == cluster_id_counter);
        it = label_to_cluster.emplace(label, cluster_id_counter).first;
        unique_cluster_names.push_back(label);
        ++cluster_id_counter;
    }
    // Replaces the name seeded from the description, and the last CPU assigned to a cluster
    // decides what it shows.
    display_names[it->second] = std::move(display);
    cpu_clusters[cpu] = it->second;
}

void cluster_sanitizer_t::reconcile_with_description()
{
    const cluster_no_t k = described_cluster_count;
    std::map<cluster_no_t, std::set<cluster_no_t>> candidates;
    for (const auto& [cpu, described] : described_cpu_clusters_) {
        // at() cannot miss here, because the CPU count covers the highest described CPU.
        const cluster_no_t assigned = cpu_clusters.at(cpu);
        // A CPU that matched a different described cluster is left out. One that matched its own
        // described cluster is kept as evidence against a take-over.
        if (assigned == described || assigned >= k) {
            candidates[described].insert(assigned);
        }
    }
    std::map<cluster_no_t, std::vector<cluster_no_t>> claimants;
    for (const auto& [described, found] : candidates) {
        // A described cluster claims a found one only if its counted CPUs all landed in that same
        // found cluster.
        if (described < k && found.size() == 1 && *found.begin() >= k) {
            claimants[*found.begin()].push_back(described);
        }
    }
    std::map<cluster_no_t, cluster_no_t> taken_numbers;
    std::set<cluster_no_t> taken_over;
    for (const auto& [found, claims] : claimants) {
        // Two described clusters claiming the same found cluster cancel out, since it can take
        // only one number. With K=2, CPUs described as 0 and found as 2, and CPUs described as 1
        // and found as 3, the result is 2 to 0 and 3 to 1; had both been found as 2, nothing would
        // be taken over.
        if (claims.size() == 1) {
            taken_numbers.emplace(found, claims.front());
            taken_over.insert(claims.front());
        }
    }
    if (taken_numbers.empty()) {
        return;
    }

    // A taken-over described cluster may still hold CPUs whose own type it was named after: they
    // keep that cluster, which moves to a new number like a found one. Without CPUs it goes.
    std::set<cluster_no_t> held;
    for (const auto& entry : cpu_clusters) {
        held.insert(entry.second);
    }
    std::map<cluster_no_t, std::optional<cluster_no_t>> new_numbers;
    cluster_no_t next = k;
    // Keeps the numbers dense: a slot below K is either kept or refilled by the cluster that takes
    // it over, and the others count up from K. With K=1, if found cluster 1 takes number 0 while a
    // CPU still sits in cluster 0, the two swap numbers.
    for (cluster_no_t old = 0; old < cluster_id_counter; ++old) {
        if (const auto taken = taken_numbers.find(old); taken != taken_numbers.end()) {
            new_numbers[old] = taken->second;
        }
        else if (old >= k || (taken_over.count(old) > 0 && held.count(old) > 0)) {
            new_numbers[old] = next++;
        }
        else if (taken_over.count(old) > 0) {
            new_numbers[old] = std::nullopt;
        }
        else {
            new_numbers[old] = old;
        }
    }
    // Must be set before renumber, which sizes the label vector by it.
    cluster_id_counter = next;
    renumber(new_numbers);
}

void cluster_sanitizer_t::renumber(const std::map<cluster_no_t, std::optional<cluster_no_t>>& new_numbers)
{
    const auto new_number = [&](cluster_no_t old) {
        const auto it = new_numbers.find(old);
        return it != new_numbers.end() ? it->second : std::optional<cluster_no_t>(old);
    };

    // Built in a fresh map because numbers can swap; renaming in place would overwrite an entry
    // not yet moved. A failed insert would mean that two clusters were given the same number.
    std::map<cluster_no_t, std::string> names;
    for (auto& [old, name] : display_names) {
        if (const auto number = new_number(old)) {
            const bool inserted = names.emplace(*number, std::move(name)).second;
            CORVANE_CHECK(inserted);
        }
    }
    display_names = std::move(names);

    std::map<std::string, cluster_no_t> labels;
    std::vector<std::string> unique(cluster_id_counter);
    for (const auto& [label, old] : label_to_cluster) {
        if (const auto number = new_number(old)) {
            const bool inserted = labels.emplace(label, *number).second;
            CORVANE_CHECK(inserted);
            unique.at(*number) = label;
        }
    }
    label_to_cluster = std::move(labels);
    unique_cluster_names = std::move(unique);

    for (auto& [cpu, cluster] : cpu_clusters) {
        const auto number = new_number(cluster);
        // Only clusters without CPUs are dropped.
        CORVANE_CHECK(number.has_value());
        cluster = *number;
    }
}

void cluster_sanitizer_t::drop_described_clusters()
{
    // Requires that no CPU is in a cluster below K, since the subtraction further down would wrap
    // otherwise. With K=2, found clusters 2 and 3 become 0 and 1.
    const cluster_no_t k = described_cluster_count;
    if (k == 0) {
        return;
    }
    std::map<cluster_no_t, std::string> names;
    for (auto& [cluster, name] : display_names) {
        if (cluster >= k) {
            names.emplace(cluster - k, std::move(name));
        }
    }
    display_names = std::move(names);
    for (auto it = label_to_cluster.begin(); it != label_to_cluster.end();) {
        if (it->second < k) {
            it = label_to_cluster.erase(it);
        }
        else {
            it->second -= k;
            ++it;
        }
    }
    for (auto& entry : cpu_clusters) {
        entry.second -= k;
    }
    const auto dropped = std::min<std::size_t>(k, unique_cluster_names.size());
    unique_cluster_names.erase(unique_cluster_names.begin(), unique_cluster_names.begin() + dropped);
    cluster_id_counter -= k;
    described_cluster_count = 0;
}

void cluster_sanitizer_t::collapse_unknown_clusters()
{
    bool any_unknown = false;
    std::optional<std::string> known;
    // Looks at names, not numbers, so several clusters showing the same known name still count as
    // one type. Names "X" and "Unknown" collapse into a single cluster 0 called "X"; with "X", "Y"
    // and "Unknown" it is unclear where the unknown CPUs belong, and nothing changes.
    for (const auto& [cluster, name] : display_names) {
        if (starts_with(name, core_name_prefix_unknown)) {
            any_unknown = true;
        }
        else if (!known) {
            known = name;
        }
        else if (*known != name) {
            return;
        }
    }
    if (!any_unknown || !known) {
        return;
    }
    label_to_cluster = {{*known, 0}};
    display_names = {{0, *known}};
    unique_cluster_names = {*known};
    cluster_id_counter = 1;
    for (auto& entry : cpu_clusters) {
        entry.second = 0;
    }
    // Keeps name_other_cluster from searching for the "Other" label, which the map has just lost.
    other_core_names.clear();
}

void cluster_sanitizer_t::name_other_cluster()
{
    // Runs after the collapse, which recognises unknown clusters by the display name replaced
    // here. CPUs of two or more types leave the cluster shown as unknown.
    if (other_core_names.size() != 1) {
        return;
    }
    // A non-empty set means that some CPU was assigned under this label, and clusters holding CPUs
    // survive the renumbering and dropping.
    const auto it = label_to_cluster.find(std::string(other_label));
    CORVANE_CHECK(it != label_to_cluster.end());
    display_names[it->second] = *other_core_names.begin();
}

}

cluster_information_t sanitize_cluster_information(std::uint32_t core_count,
                                                   const std::map<std::uint32_t, std::string>& described_cluster_names,
                                                   const std::map<std::uint32_t, std::uint32_t>& described_cpu_clusters,
                                                   const zqcformat::state::cpu_records_t& cpu_records)
{
    return cluster_sanitizer_t(described_cpu_clusters).run(core_count, described_cluster_names, cpu_records);
}

}
