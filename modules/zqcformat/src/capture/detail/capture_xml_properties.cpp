/*
 * Builds the description of a capture that later stages look up by counter key, tracepoint,
 * cluster and SPE key. The first constructor combines the captured, counters and events XML: it
 * completes the counter records, ties them to clusters and device types, and then moves them into
 * the counters table. The second copies such a description for a new CPU layout and works out the
 * cluster of each counter again. Both find a counter's cluster by comparing the category of its
 * counter set with the cluster names.
 */
#include "zqcformat/capture/detail/capture_xml_properties.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/xml/stock_counter_map.hpp"
#include "zqcformat/counter_set_category_name.hpp"
#include "zqcformat/gpu_model_table.hpp"
#include "zqcformat/split_counter_name.hpp"
#include "zqcformat/xml/complete_counter_descriptions.hpp"
#include "zqcformat/xml/device_type_calculator.hpp"

#include <boost/regex.hpp>

#include <algorithm>
#include <optional>
#include <set>

namespace corvane::zqcformat::capture::detail {
namespace {

using cluster_names_t = std::map<std::uint32_t, std::string>;
using reverse_cluster_lookup_t = std::map<std::string, std::uint32_t, std::less<>>;

std::uint32_t effective_version(std::int32_t version) noexcept
{
    // Widened to 64 bits before negation, so that the smallest 32-bit value does not overflow. For
    // example, -1200925 becomes 1200925 and then 925.
    if (version >= 0) {
        return static_cast<std::uint32_t>(version);
    }
    // Negative versions carry further digits above their last five.
    return static_cast<std::uint32_t>(-static_cast<std::int64_t>(version)) % 100000u;
}

/// Cluster name to cluster number; a name of several clusters gives the smallest number.
reverse_cluster_lookup_t reverse_lookup(const cluster_names_t& names)
{
    reverse_cluster_lookup_t reverse;
    for (const auto& [cluster, name] : names) {
        // The names are visited in ascending cluster order and emplace leaves an existing entry
        // alone, which is what makes the smallest number win.
        reverse.emplace(name, cluster);
    }
    return reverse;
}

/// The cluster whose name is the CPU type of the record's counter set, if any.
std::optional<std::uint32_t> cluster_of(const counter_record_t& record, const reverse_cluster_lookup_t& reverse)
{
    const std::string_view counter_set = split_counter_name(record.common.counter_name);
    // A counter name from which no set can be split belongs to no cluster.
    if (counter_set.empty()) {
        return std::nullopt;
    }
    std::string category = counter_set_category_name(counter_set, false);
    // A set without a category name is looked up under its own name instead.
    if (category.empty()) {
        category = std::string(counter_set);
    }
    const auto it = reverse.find(category);
    return it == reverse.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
}

/// The tracepoint's event part: after the first "/", which must be neither first nor last.
std::string_view tracepoint_event(std::string_view tracepoint)
{
    const auto slash = tracepoint.find('/');
    // For "sched/sched_switch" the result is "sched_switch". Only the first slash splits, so
    // "a/b/c" gives "b/c"; "sched", "/x" and "x/" all throw.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == tracepoint.size()) {
        throw codec_exception_t(codec_error_t::invalid_counter_xml_element,
                                "Invalid ftrace 'tracepoint' field expects full name for event");
    }
    return tracepoint.substr(slash + 1);
}

std::shared_ptr<const boost::regex> compile_ftrace_regex(const std::string& pattern)
{
    // No pattern gives a null pointer rather than a regex, so users of the entry must test for it.
    if (pattern.empty()) {
        return nullptr;
    }
    try {
        return std::make_shared<const boost::regex>(pattern);
    }
    catch (const boost::regex_error& e) {
        // Turns the regex library's error into the codec error that the other malformed input here
        // raises, keeping its message.
        throw codec_exception_t(codec_error_t::invalid_ftrace_counter_regex, e.what());
    }
}

}

// Takes cpu_clusters and other_warnings out of counters_xml and leaves both empty there, so a
// caller that still needs them must copy them first. The cluster names and counter list are only
// read.
capture_xml_properties_t::capture_xml_properties_t(const corvane::xml::captured_xml_t& captured,
                                                   corvane::xml::counters_xml_t& counters_xml,
                                                   const corvane::xml::events_xml_t& events)
    : protocol_type(captured.protocol_type),
      protocol_version(captured.protocol_version),
      effective_protocol_version(effective_version(captured.protocol_version)),
      core_count(captured.target.cores),
      target_name(captured.target.name),
      off_cpu_profiling(captured.target.off_cpu_profiling)
{
    const corvane::xml::stock_counter_map_t stock(events);

    for (const auto& [cluster, name] : counters_xml.cluster_names) {
        std::string display = counter_set_category_name(name, true);
        // Falls back to the name from the XML when there is no display name, so no cluster is
        // dropped.
        cluster_names.emplace(cluster, display.empty() ? name : std::move(display));
    }
    cpu_clusters = std::move(counters_xml.cpu_clusters);
    counters_xml.cpu_clusters.clear();

    auto completed = xml::complete_counter_descriptions(captured.counters, stock);

    // One cluster or none says nothing about which cluster a counter belongs to.
    const auto reverse = cluster_names.size() < 2 ? reverse_cluster_lookup_t() : reverse_lookup(cluster_names);
    // Also clears any cluster a completed record already carries when there are fewer than two
    // names.
    for (auto& record : completed) {
        record.cluster = reverse.empty() ? std::nullopt : cluster_of(record, reverse);
    }

    // All counter sets, from the completed records and from the counters XML, are registered
    // before the first device type is assigned. Merging these loops would let early records be
    // assigned from a partial picture.
    xml::device_type_calculator_t devices;
    for (const auto& record : completed) {
        devices.add_counter_set(record.common.counter_name, record.common.mode);
    }
    for (const auto& name : counters_xml.counters) {
        devices.add_counter_set(name, counter_mode_t::per_core);
    }
    for (auto& record : completed) {
        devices.assign_device_type(record, captured.target.cores, captured.target.gpu_cores);
        const auto& tracepoint = record.common.ftrace_tracepoint_name;
        // Runs for duplicates too, so a malformed tracepoint throws even if its record is then
        // discarded. Unlike the counters table, both maps let the last record win; two tracepoints
        // with the same event part therefore share one entry in tracepoint_event_keys.
        if (!tracepoint.empty()) {
            const auto event = tracepoint_event(tracepoint);
            tracepoint_keys[tracepoint] = record.key;
            tracepoint_event_keys[std::string(event)] = record.key;
        }
        // The first record of a key wins; a later one is not even compiled.
        if (!counters.contains(record.key)) {
            auto regex = compile_ftrace_regex(record.common.ftrace_regex);
            const std::uint32_t key = record.key;
            // The record is moved from here, so nothing after this point in the loop may read it;
            // later steps go through the counters table.
            counters.try_add(key, counter_entry_t{std::move(record), std::move(regex)});
        }
    }

    other_warnings = std::move(counters_xml.other_warnings);
    counters_xml.other_warnings.clear();

    for (const auto& [id, key] : captured.spe_keys) {
        const auto description = events.spe_descriptions.find(id);
        if (description == events.spe_descriptions.end()) {
            throw codec_exception_t(codec_error_t::invalid_captured_xml,
                                    "References SPE description that is missing from events.xml");
        }
        const bool inserted = spe_descriptions.emplace(key, description->second).second;
        // Two ids that share one key would make the lookup by key ambiguous, so this counts as a
        // broken invariant.
        CORVANE_CHECK(inserted);
    }

    for (const auto gpu_id : captured.gpu_ids) {
        gpu_generation = std::max(gpu_generation, gpu_generation_of_product_id(gpu_id));
    }
    // Has to follow the loop that fills the table. The highest generation found among the product
    // ids and the counter names is kept.
    for (const auto& [key, entry] : counters) {
        gpu_generation = std::max(gpu_generation, gpu_generation_of_counter_name(entry.record.common.counter_name));
    }
}

// Copies source but replaces its cluster layout. core_count becomes the number of CPUs in the new
// map, read from the member because the parameter has already been moved from; the class must
// therefore declare cpu_clusters before core_count. The source's described_cluster_names are not
// carried over but derived again below.
capture_xml_properties_t::capture_xml_properties_t(const capture_xml_properties_t& source,
                                                   std::map<std::uint32_t, std::string> new_cluster_names,
                                                   std::map<std::uint32_t, std::uint32_t> new_cpu_clusters)
    : protocol_type(source.protocol_type),
      protocol_version(source.protocol_version),
      effective_protocol_version(source.effective_protocol_version),
      counters(source.counters),
      spe_descriptions(source.spe_descriptions),
      tracepoint_keys(source.tracepoint_keys),
      tracepoint_event_keys(source.tracepoint_event_keys),
      cluster_names(std::move(new_cluster_names)),
      cpu_clusters(std::move(new_cpu_clusters)),
      core_count(static_cast<std::uint32_t>(cpu_clusters.size())),
      target_name(source.target_name),
      other_warnings(source.other_warnings),
      gpu_generation(source.gpu_generation),
      off_cpu_profiling(source.off_cpu_profiling)
{
    const bool source_has_clusters = std::any_of(source.counters.begin(), source.counters.end(),
                                                 [](const auto& entry) { return entry.second.record.cluster.has_value(); });

    // With one cluster on each side the match is certain, so the old name is taken over even if
    // the cluster numbers differ.
    if (source.cluster_names.size() == 1 && cluster_names.size() == 1) {
        described_cluster_names.emplace(cluster_names.begin()->first, source.cluster_names.begin()->second);
    }
    else {
        // A new cluster keeps the capture's own name when all its known CPUs come from one
        // named old cluster.
        std::map<std::uint32_t, std::set<std::uint32_t>> old_clusters;
        for (const auto& [cpu, cluster] : cpu_clusters) {
            // CPUs the source does not know are skipped and do not spoil a match.
            if (const auto old = source.cpu_clusters.find(cpu); old != source.cpu_clusters.end()) {
                old_clusters[cluster].insert(old->second);
            }
        }
        for (const auto& [cluster, olds] : old_clusters) {
            // If new cluster 0 holds CPUs 0 and 1, both from old cluster 2, it takes the name of
            // cluster 2. Had CPU 1 come from old cluster 3, the set would hold two numbers and
            // cluster 0 would get no described name.
            if (olds.size() != 1) {
                continue;
            }
            if (const auto name = source.cluster_names.find(*olds.begin()); name != source.cluster_names.end()) {
                described_cluster_names[cluster] = name->second;
            }
        }
        // Without any cluster information in the source, the copied counters stay without a
        // cluster, even when several new clusters are given.
        if (!source_has_clusters && source.cluster_names.empty()) {
            return;
        }
    }

    auto& entries = counters.mutable_entries();
    if (source_has_clusters || cluster_names.size() > 1) {
        const auto by_name = reverse_lookup(cluster_names);
        const auto by_described_name = reverse_lookup(described_cluster_names);
        for (auto& [key, entry] : entries) {
            auto cluster = cluster_of(entry.record, by_name);
            // The new names take precedence; the capture's own names catch counters whose set
            // matches only the old naming.
            entry.record.cluster = cluster ? cluster : cluster_of(entry.record, by_described_name);
        }
    }
    else {
        for (auto& [key, entry] : entries) {
            entry.record.cluster.reset();
        }
    }
}

}
