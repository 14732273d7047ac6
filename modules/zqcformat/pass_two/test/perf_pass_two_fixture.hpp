#pragma once

#include "captures/captured_xml.hpp"
#include "core/xml/events_xml.hpp"
#include "data-source/perf/perf_event_attr.hpp"
#include "test_support/capture/pea.hpp"
#include "test_support/capture/perf_data_frame_builder.hpp"
#include "test_support/capture/perf_record_builder.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/events/capture_warnings.hpp"
#include "zqcformat/pass_one/perf_state_tracker.hpp"
#include "zqcformat/pass_one/timestamp_mapper.hpp"
#include "zqcformat/pass_two/call_chain_buffers.hpp"
#include "zqcformat/pass_two/pass_two_event_queue.hpp"
#include "zqcformat/pass_two/perf_record_dispatcher.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::zqcformat::pass_two::testing {

/// A queue that keeps every pushed event in push order.
class recording_queue_t final : public pass_two_event_queue_t {
public:
    struct entry_t {
        std::int64_t time;
        event_variant_t event;
    };

    void push_event(std::int64_t timestamp, event_variant_t event) override
    {
        entries.push_back({timestamp, std::move(event)});
    }
    void flush_until(std::int64_t) override {}
    void flush_all() override {}
    [[nodiscard]] std::uint64_t queued_count() const noexcept override { return entries.size(); }
    [[nodiscard]] bool any_unsorted() const noexcept override { return false; }
    [[nodiscard]] std::int64_t last_flush_limit() const noexcept override { return -1; }
    void set_last_flush_limit(std::int64_t) noexcept override {}

    /// The payloads of one kind with their times, in push order.
    template <class Payload>
    std::vector<std::pair<std::int64_t, const Payload*>> of() const
    {
        std::vector<std::pair<std::int64_t, const Payload*>> found;
        for (const auto& entry : entries) {
            if (const auto* boxed = std::get_if<std::unique_ptr<Payload>>(&entry.event)) {
                found.emplace_back(entry.time, boxed->get());
            }
        }
        return found;
    }

    std::vector<entry_t> entries;
};

/// The decoded attribute of a pea record as the capture writer lays it out.
inline ds::perf::perf_event_attr_t attribute_of(const test::pea_t& pea)
{
    ds::perf::perf_event_attr_t a;
    a.type = pea.type;
    a.size = pea.size;
    a.config = pea.config;
    a.sample_period = pea.sample_period;
    a.sample_type = pea.sample_type;
    a.read_format = pea.read_format;
    a.flag_bits = pea.flag_bits;
    a.branch_sample_type = pea.branch_sample_type;
    a.sample_regs_user = pea.sample_regs_user;
    a.aux_watermark = pea.aux_watermark;
    return a;
}

/// A capture counter the counter definitions of samples are looked up in.
struct counter_t {
    std::uint32_t key = 0;
    is_process_counter_t proc = is_process_counter_t::maybe;
};

inline capture::detail::capture_xml_properties_t properties_with(const std::vector<counter_t>& counters)
{
    corvane::xml::captured_xml_t captured;
    captured.protocol_type = capture_protocol_type_t::perf;
    captured.protocol_version = 920;
    for (const auto& c : counters) {
        counter_record_t record;
        record.key = c.key;
        record.common.counter_name = "counter_" + std::to_string(c.key);
        record.common.basic_properties.is_process_counter = c.proc;
        captured.counters.push_back(record);
    }
    corvane::xml::counters_xml_t counters_xml;
    const corvane::xml::events_xml_t events;
    return capture::detail::capture_xml_properties_t(captured, counters_xml, events);
}

/// The perf decoding of pass two for one machine whose perf clock starts at 0, so record times
/// are delta times, with its events recorded.
struct perf_fixture_t {
    explicit perf_fixture_t(const std::vector<counter_t>& counters = {}) : properties(properties_with(counters)) {}
    explicit perf_fixture_t(capture::detail::capture_xml_properties_t capture) : properties(std::move(capture)) {}

    /// Registers an attribute under key for the given sample ids; the first one fixes the common
    /// sample type, and without ids it is the default attribute.
    void add_attribute(std::int32_t key, const test::pea_t& pea, const std::vector<std::uint64_t>& ids = {})
    {
        auto& table = perf.attributes;
        if (table.attributes_by_key.empty()) {
            table.common_sample_type = pea.sample_type;
        }
        table.attributes_by_key[key] = attribute_of(pea);
        for (const std::uint64_t id : ids) {
            table.keys_by_id[id] = key;
        }
        if (ids.empty()) {
            table.default_key = key;
        }
    }

    void consume(std::uint32_t cpu, const std::vector<test::perf_record_t>& records)
    {
        consume_bytes(cpu, test::packed_block(records));
    }

    void consume_bytes(std::uint32_t cpu, const std::string& bytes)
    {
        dispatcher.consume_block(std::as_bytes(std::span(bytes.data(), bytes.size())), cpu);
    }

    state::perf_state_tracker_t perf;
    state::timestamp_mapper_t mapper;
    capture::detail::capture_xml_properties_t properties;
    recording_queue_t queue;
    db::capture_warnings_t warnings;
    pass_two_enqueuer_t enqueuer{mapper, queue, warnings};
    /// Empty unless a test gives buffers back: the recording queue keeps every chain.
    call_chain_buffers_t spare_chains;
    perf_record_dispatcher_t dispatcher{perf, properties.counters, enqueuer, &spare_chains};
};

}
