/*
 * Fills the attribute table of a perf capture: attributes under their keys, and the sample ids
 * that lead to those keys. The first attribute fixes which id bits the table uses, and each
 * further one must agree with them. Whatever changes the table ends by dropping its remembered
 * lookups, which could otherwise answer from the older state.
 */
#include "zqcformat/pass_one/perf_attribute_registration.hpp"

#include "core/codec_error.hpp"
#include "data-source/perf/types.hpp"

namespace corvane::zqcformat::state {

namespace {

using ds::perf::perf_attrib_flags_t;
using ds::perf::perf_sample_type_t;

constexpr std::uint64_t id_bits = perf_sample_type_t::id_bits;

[[noreturn]] void fail_invalid_attr(const char* context)
{
    throw codec_exception_t(codec_error_t::invalid_perf_event_attr, context);
}

/// Whether a further attribute shares the id bits that the first one fixed.
bool shares_id_bits(std::uint64_t common_sample_type, std::uint64_t sample_type)
{
    // An identifier in the first attribute is enough on its own: the other id bits may then differ
    // between attributes.
    if (common_sample_type == perf_sample_type_t::identifier) {
        return (sample_type & perf_sample_type_t::identifier) != 0;
    }
    if ((common_sample_type & perf_sample_type_t::id) != 0) {
        return (sample_type & perf_sample_type_t::id) != 0 && (sample_type & id_bits) == common_sample_type;
    }
    // With neither id nor identifier in the first attribute, samples could not be told apart, so a
    // second key is refused.
    return false;
}

}

void register_perf_attribute(ds::perf::perf_attr_table_t& table, std::int32_t key, const ds::perf::perf_event_attr_t& attr)
{
    // The checks throw before anything is written, so a refused attribute leaves the table as it
    // was.
    if (!attr.has_flag(perf_attrib_flags_t::sample_id_all)
        && ((attr.flag_bits & perf_attrib_flags_t::side_band) != 0 || attr.aux_watermark != 0)) {
        fail_invalid_attr("no sample_id_all");
    }
    if (const auto found = table.attributes_by_key.find(key); found != table.attributes_by_key.end()) {
        // Registering an equal attribute again under its key is harmless and changes nothing.
        if (found->second == attr) {
            return;
        }
        fail_invalid_attr("key reused for different attribs");
    }

    if (table.attributes_by_key.empty()) {
        if (attr.has_sample(perf_sample_type_t::identifier)) {
            table.common_sample_type = perf_sample_type_t::identifier;
        }
        else {
            table.common_sample_type = attr.sample_type & id_bits;
            // Samples without an id can only belong to this one attribute, so its key becomes the
            // default.
            if (!attr.has_sample(perf_sample_type_t::id)) {
                table.default_key = key;
            }
        }
    }
    else {
        if (!shares_id_bits(table.common_sample_type, attr.sample_type)) {
            fail_invalid_attr("invalid sample_type combination for id bits");
        }
        table.default_key.reset();
    }
    table.attributes_by_key.emplace(key, attr);
    table.forget_lookups();
    table.any_context_switch = table.any_context_switch || attr.has_flag(perf_attrib_flags_t::context_switch);
}

void apply_perf_sample_keys(ds::perf::perf_attr_table_t& table, const std::map<std::uint64_t, std::int32_t>& keys)
{
    for (const auto& [id, key] : keys) {
        table.keys_by_id[id] = key;
    }
    table.forget_lookups();
}

void apply_perf_legacy_keys(ds::perf::perf_attr_table_t& table,
                            std::span<const std::int32_t> keys,
                            const ds::perf::perf_read_values_t& values)
{
    // Keys and entries pair up by position. Surplus entries are ignored: two keys with three
    // entries use the first two.
    if (values.entries.size() < keys.size()) {
        throw codec_exception_t(codec_error_t::invalid_legacy_keys_count, "proc.record.legacy_keys");
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        table.keys_by_id[values.entries[i].id] = keys[i];
    }
    table.forget_lookups();
}

}
