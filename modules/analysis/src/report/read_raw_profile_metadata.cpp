/*
 * Reads the metadata tokens of a report database into records of symbols, images, counters and
 * columns. The capture's metric definitions are indexed by counter key first, because a metric
 * counter token carries only its uid and that key, and its column title has to be composed from
 * the definitions. Each token is then decoded from the mapped data and handed to token_reader_t,
 * which copies the strings so that the records do not depend on the mapping.
 */
#include "analysis/report/read_raw_profile_metadata.hpp"

#include "analysis/report/metadata_token.hpp"

#include "core/assertion_failure.hpp"
#include "db/read/db_page_mmap_file.hpp"
#include "zqcformat/counter_set_category_name.hpp"

#include <set>
#include <unordered_map>
#include <variant>

namespace corvane::analysis::report {

namespace {

using profile::backtrace_column_uid_t;

/// What the capture's metric definitions say of one counter key.
struct metric_event_entry_t {
    std::uint64_t code = 0;
    db::metric_event_type_t type = db::metric_event_type_t::plain;
    /// In definition order, each once.
    std::vector<const db::metric_metadata_t*> definitions;
};

using metric_event_map_t = std::unordered_map<std::uint32_t, metric_event_entry_t>;

metric_event_map_t build_metric_event_map(const db::db_metadata_t& model)
{
    metric_event_map_t events;
    for (const db::metric_metadata_t& definition : model.counters.metrics) {
        const db::metric_sampling_t& sampling = definition.machines.at(0);
        for (const auto& [code, event] : sampling.events) {
            const std::uint64_t event_code = code;
            const db::metric_event_type_t event_type = event.type;
            // The first definition that names a key sets its code and type; later ones with the
            // same key must agree with it or the checks fail.
            const auto [it, inserted] = events.try_emplace(event.key, metric_event_entry_t{event_code, event_type, {}});
            if (!inserted) {
                const std::uint64_t existing_code = it->second.code;
                const db::metric_event_type_t existing_type = it->second.type;
                CORVANE_CHECK(existing_code == event_code);
                CORVANE_CHECK(existing_type == event_type);
            }
            auto& definitions = it->second.definitions;
            // The events of one definition are all handled before the next definition, so a
            // repeated pointer can only be the last element.
            if (definitions.empty() || definitions.back() != &definition) {
                definitions.push_back(&definition);
            }
        }
    }
    return events;
}

// Code 192 used by one definition T: N of category core gives "Event 0xc0, for {T: N, } (core)".
// The separator also follows the last pair, and the parentheses are left out when there is no
// category.
std::string metric_event_title(const metric_event_entry_t& entry)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    std::uint64_t code = entry.code;
    // Takes the lowest four bits each time and puts the digit in front: 0x1a3 yields 3, a3, 1a3.
    // Testing at the end lets code 0 still produce one digit.
    do {
        hex.insert(hex.begin(), digits[code & 0xF]);
        code >>= 4;
    } while (code != 0);

    std::string title = "Event 0x" + hex + ", for {";
    // A set, so a category shared by several definitions appears once and the order does not
    // depend on theirs.
    std::set<std::string> categories;
    for (const db::metric_metadata_t* definition : entry.definitions) {
        const auto& common = definition->counter.common;
        title += common.basic_properties.title + ": " + common.basic_properties.name + ", ";
        std::string category = counter_set_category_name(common.counter_name, true);
        if (!category.empty()) {
            categories.insert(std::move(category));
        }
    }
    title += "}";
    if (!categories.empty()) {
        title += " (";
        for (const std::string& category : categories) {
            title += category;
        }
        title += ")";
    }
    return title;
}

// Columns of all token kinds share one map, so a uid may occur only once among them.
void add_column(profile_metadata_records_t& records,
                backtrace_column_uid_t uid,
                std::string group,
                std::string title,
                bool visible_by_default)
{
    const bool inserted =
        records.columns.emplace(uid, report_column_t{std::move(group), std::move(title), visible_by_default}).second;
    CORVANE_CHECK(inserted);
}

// Holds references, so the event map and the records must outlive it. The operators are const yet
// fill the records, since constness does not reach through a reference.
struct token_reader_t {
    const metric_event_map_t& events;
    profile_metadata_records_t& records;

    void operator()(const unknown_image_symbol_token_t& t) const { records.unknown_image_symbols.insert(t.uid); }

    void operator()(const kernel_symbol_token_t& t) const
    {
        records.kernel_symbols.push_back({t.uid, std::string(t.module), std::string(t.name)});
    }

    void operator()(const image_symbol_token_t& t) const
    {
        // Symbols of the same image repeat its names and hash in their tokens; the first token
        // seen supplies the entry and later ones leave it as it is.
        records.image_records.try_emplace(
            t.image_uid, images::report_image_entry_t{std::string(t.image_name), std::string(t.entry_name), t.metadata_hash});
        records.image_symbols.push_back({t.uid, t.inlined_into_uid, t.image_uid, t.symbol_uid, t.inlined_uid});
    }

    void operator()(const column_token_t& t) const
    {
        add_column(records, t.uid, std::string(t.group), std::string(t.title), true);
    }

    void operator()(const metric_counter_token_t& t) const
    {
        // Key 0 marks the sample count. It may occur once, is not looked up among the metric
        // definitions and does not enter counters, so counters can be empty although this column
        // exists.
        if (t.counter_key == 0) {
            auto& metric_sample_counter_uid = records.metric_sample_counter_uid;
            CORVANE_CHECK(metric_sample_counter_uid == profile::backtrace_column_uid_t::invalid);
            metric_sample_counter_uid = t.uid;
            add_column(records, t.uid, "Metrics", "Sample Count", true);
            return;
        }
        // at() throws for a key that the indexed definitions do not contain, so no column is made
        // without its event.
        const metric_event_entry_t& event = events.at(t.counter_key);
        const bool inserted = records.counters.emplace(t.counter_key, t.uid).second;
        CORVANE_CHECK(inserted);
        // Raw event columns start hidden, unlike the other columns added here.
        add_column(records, t.uid, "Metrics", metric_event_title(event), false);
        if (event.type == db::metric_event_type_t::return_) {
            records.nesting_counter_columns.insert(t.uid);
        }
    }

    void operator()(const counter_column_token_t& t) const
    {
        // Only the uid and the texts are kept; the token's cpu_id and counter_value do not reach
        // the records.
        add_column(records, t.uid, std::string(t.group), std::string(t.title), true);
    }
};

}

std::optional<profile_metadata_records_t> read_raw_profile_metadata(const db::db_metadata_t& model,
                                                                    const cancellation_predicate_t& cancelled,
                                                                    const corvane::db::read::db_page_mmap_file_t& data,
                                                                    std::span<const corvane::db::db_record_reference_t> tokens)
{
    const metric_event_map_t events = build_metric_event_map(model);
    profile_metadata_records_t records;
    const token_reader_t reader{events, records};
    for (const corvane::db::db_record_reference_t& token : tokens) {
        // Asked before each token. The empty optional tells a cancelled read apart from one with
        // no tokens, which returns empty records.
        if (cancelled()) {
            return std::nullopt;
        }
        std::visit(reader, decode_metadata_token(token.kind, data.get_span(token.offset, token.length)));
    }
    return records;
}

}
