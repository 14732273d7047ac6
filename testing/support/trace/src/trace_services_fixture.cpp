/*
 * Puts real pass-two trace processing behind a handler under test and builds the capture
 * properties it reads. The factory from with_trace_services makes a wrapper for each sink: it
 * first builds the trace machine over the properties and that sink, then passes the machine's
 * services to the caller's factory to get the actual handler. Bytes go through the wrapper to that
 * handler, and events the machine enqueues reach the same sink through a queue that holds nothing
 * back. When the wrapper is destroyed, it copies the machine's counter definitions, marker names
 * and warnings into the optional shared record.
 */
#include "test_support/trace/trace_services_fixture.hpp"

#include "captures/captured_xml.hpp"
#include "core/counter_record.hpp"
#include "core/xml/events_xml.hpp"
#include "zqcformat/capture/detail/cpufreq_counter_series_mapper.hpp"
#include "zqcformat/xml/counters_xml.hpp"
#include "zqcformat/capture/detail/tracepoint_counter_series_mapper.hpp"
#include "zqcformat/events/capture_warnings.hpp"
#include "zqcformat/pass_two/atrace_counter_key_mapper.hpp"
#include "zqcformat/pass_two/atrace_tracepoint_processor.hpp"
#include "zqcformat/pass_two/kernel_trace_channel_services.hpp"
#include "zqcformat/pass_two/kernel_tracepoint_processor.hpp"
#include "zqcformat/pass_two/pass_two_event_queue.hpp"

namespace corvane::test_support::channels {
namespace {

namespace detail = zqcformat::capture::detail;
namespace pass_two = zqcformat::pass_two;

/// Hands every event straight to the sink: the handler under test decides nothing about order.
class sink_queue_t final : public pass_two::pass_two_event_queue_t {
public:
    // Keeps only a reference, so the sink must outlive the queue and the machine that owns it.
    explicit sink_queue_t(zqcformat::external::pass_two_sink_t& sink) noexcept : sink_(sink) {}

    // Forwards at once in call order, even when a timestamp is lower than the one before: events
    // pushed at 20 and then 10 reach the sink as 20, 10.
    void push_event(std::int64_t timestamp, pass_two::event_variant_t event) override
    {
        sink_.push_event(static_cast<zqcformat::state::delta_timestamp_t>(timestamp), std::move(event));
    }
    // Nothing is ever held back, so both flushes have nothing to release and the limit is ignored.
    void flush_until(std::int64_t) override {}
    void flush_all() override {}
    // These answers are constants: no event waits here, and a limit passed to set_last_flush_limit
    // is not remembered.
    [[nodiscard]] std::uint64_t queued_count() const noexcept override { return 0; }
    [[nodiscard]] bool any_unsorted() const noexcept override { return false; }
    [[nodiscard]] std::int64_t last_flush_limit() const noexcept override { return 0; }
    void set_last_flush_limit(std::int64_t) noexcept override {}

private:
    zqcformat::external::pass_two_sink_t& sink_;
};

/// The machine's trace processing of one handler's life.
struct trace_machine_t {
    // Members are initialised in declaration order, not in the order written here, so the
    // processors must stay declared after what they are given. The marker callback captures this,
    // which ties the machine to its address: it must not be copied or moved once built.
    trace_machine_t(const detail::capture_xml_properties_t& properties, zqcformat::external::pass_two_sink_t& sink)
        : queue(sink), tracepoint_counters(properties),
          cpu_frequencies(detail::cpufreq_counter_series_mapper_t::build(properties)),
          tracepoints({enqueuer, properties.counters, tracepoint_counters, cpu_frequencies, definitions,
                       [this](zqcformat::state::delta_timestamp_t t, std::uint32_t pid, bool pid_valid,
                              std::uint32_t tid,
                              std::string_view marker) { markers.process(t, pid, pid_valid, tid, marker); }},
                      pass_two::kernel_state_layout(true, 4, 15), true),
          services({tracepoints, markers, tracepoint_counters, cpu_frequencies, definitions})
    {
    }

    sink_queue_t queue;
    zqcformat::state::timestamp_mapper_t mapper;
    zqcformat::db::capture_warnings_t warnings;
    // Needs mapper, queue and warnings, so it is declared after all three.
    pass_two::pass_two_enqueuer_t enqueuer{mapper, queue, warnings};
    detail::tracepoint_counter_series_mapper_t tracepoint_counters;
    detail::cpufreq_counter_series_mapper_t cpu_frequencies;
    pass_two::kernel_tracepoint_processor_t::dynamic_counter_definitions_t definitions;
    pass_two::atrace_counter_key_mapper_t marker_counters;
    pass_two::atrace_tracepoint_processor_t markers{enqueuer, marker_counters};
    // Declared after markers, which its callback calls, and so destroyed before it.
    pass_two::kernel_tracepoint_processor_t tracepoints;
    pass_two::kernel_trace_channel_services_t services;
};

/// A handler with the machine behind it; the machine outlives the handler.
class handler_with_services_t final : public pass_two::external_protocol_processor_t {
public:
    // The make function is only called here and not kept. If it throws, the destructor does not
    // run and the record stays as it was.
    handler_with_services_t(const detail::capture_xml_properties_t& properties,
                            zqcformat::external::pass_two_sink_t& sink, const trace_handler_factory_t& make,
                            std::shared_ptr<trace_services_record_t> record)
        : machine_(std::make_unique<trace_machine_t>(properties, sink)), record_(std::move(record))
    {
        handler_ = make(sink, machine_->services);
    }

    handler_with_services_t(const handler_with_services_t&) = delete;
    handler_with_services_t& operator=(const handler_with_services_t&) = delete;

    ~handler_with_services_t() override
    {
        // The handler goes first, while the services it was given still exist, and anything its
        // destructor still adds to the machine is in the copy below.
        handler_.reset();
        if (record_ == nullptr) {
            return;
        }
        record_->counter_definitions = machine_->definitions;
        record_->marker_counters = machine_->marker_counters.names();
        // The record may be shared by several handlers of one factory. Each one replaces the whole
        // content, so the last destroyed wins and warnings do not pile up.
        record_->warnings.clear();
        for (const auto& w : machine_->warnings.entries()) {
            std::string line = w.title;
            line += "|";
            line += w.text;
            line += "|";
            line += analysis::warning_category_text(w.category);
            line += "|";
            line += analysis::warning_severity_text(w.severity);
            record_->warnings.push_back(std::move(line));
        }
    }

    // Relies on the factory having returned a handler, as the pointer is not checked here or in
    // finish.
    void consume(const std::byte* bytes, std::size_t length) override { handler_->consume(bytes, length); }
    void finish() override { handler_->finish(); }

private:
    // Held by pointer so that its address stays fixed, and declared before handler_ so that it is
    // also destroyed later if construction fails part way.
    std::unique_ptr<trace_machine_t> machine_;
    std::shared_ptr<trace_services_record_t> record_;
    std::unique_ptr<pass_two::external_protocol_processor_t> handler_;
};

}

detail::capture_xml_properties_t configured_properties(const std::vector<configured_counter_t>& counters,
                                                       const clusters_t& clusters)
{
    corvane::xml::captured_xml_t captured;
    captured.protocol_type = capture_protocol_type_t::perf;
    captured.protocol_version = 920;
    // Counts the pairs rather than the highest CPU number: the default clusters give 4.
    captured.target.cores = static_cast<std::uint32_t>(clusters.cpus.size());
    for (const auto& c : counters) {
        counter_record_t record;
        record.key = c.key;
        record.common.counter_name = c.name;
        // An unbound counter leaves these strings empty: {7, "Example"} gives key 7 and a name,
        // with no tracepoint, field or pattern.
        record.common.ftrace_tracepoint_name = c.tracepoint;
        record.common.ftrace_tracepoint_field = c.field;
        record.common.ftrace_regex = c.regex;
        captured.counters.push_back(record);
    }
    corvane::xml::counters_xml_t counters_xml;
    for (const auto& [cluster, name] : clusters.names) {
        counters_xml.cluster_names.emplace(cluster, name);
    }
    for (const auto& [cpu, cluster] : clusters.cpus) {
        counters_xml.cpu_clusters.emplace(cpu, cluster);
    }
    const corvane::xml::events_xml_t events;
    return detail::capture_xml_properties_t(captured, counters_xml, events);
}

pass_two_factory_t with_trace_services(const detail::capture_xml_properties_t& properties,
                                       trace_handler_factory_t make, std::shared_ptr<trace_services_record_t> record)
{
    // The properties are captured by reference, while make and the record are owned by the
    // closure. Every call builds a new machine, so handlers share no trace state, only the record.
    return [&properties, make = std::move(make), record = std::move(record)](
               zqcformat::external::pass_two_sink_t& sink)
               -> std::unique_ptr<pass_two::external_protocol_processor_t> {
        return std::make_unique<handler_with_services_t>(properties, sink, make, record);
    };
}

}
