#include "zqcformat/pass_two/db_writer_event_consumer.hpp"

#include "analysis/db/write/db_annotation_event_streams.hpp"
#include "analysis/db/write/db_backtrace_event_streams.hpp"
#include "analysis/db/write/db_idle_event_streams.hpp"
#include "analysis/db/write/db_scheduler_event_streams.hpp"
#include "analysis/db/write/db_spe_event_streams.hpp"

#include "core/assertion_failure.hpp"

#include <stdexcept>
#include <variant>

namespace corvane::zqcformat::db {
namespace {

using analysis::db::db_root_type_key_t;
using analysis::db::write::capture_db_root_t;
using analysis::db::write::capture_db_stream_t;
using analysis::db::write::create_machine_stream;

[[noreturn]] void throw_counter_streams_unavailable()
{
    throw std::runtime_error("Counter streams are not available in this build");
}

template <typename... F>
struct overloaded_t : F... {
    using F::operator()...;
};

/// Whether the counter gets a consumer before its first value: process counters, GPU activity,
/// CPU counters with an event code, and CPU counters that may be per process unless absolute.
bool has_up_front_consumer(const counter_record_t& counter)
{
    const auto& properties = counter.common.basic_properties;
    const auto device = properties.device_type.basic_device_type;
    const auto proc = properties.is_process_counter;
    if (counter.common.derived) {
        return false;
    }
    if (proc == is_process_counter_t::yes) {
        return true;
    }
    if (device != basic_device_type_t::cpu) {
        return device == basic_device_type_t::gpu && properties.counter_class == counter_class_t::activity;
    }
    return counter.common.event_code.has_value() ||
           (proc == is_process_counter_t::maybe && properties.counter_class != counter_class_t::absolute);
}

}

/// In member order, so that the ids of the fixed entries never change: 2 directory 4, 3 its
/// stream, 4 directory 5, 5 its stream, 6 directory 6, 7 its machine directory, 8 to 13 the
/// directories and streams of 11, 12 and 13.
struct db_writer_event_consumer_t::stream_sets_t {
    stream_sets_t(capture_db_root_t& root, bool hold_backtraces)
        : annotations(root),
          backtrace_samples(root, hold_backtraces),
          timeline_machine_directory(root.get_or_create_directory(root.get_or_create_directory(db_root_type_key_t::timeline), 0)),
          idle(root),
          scheduler(root),
          spe_samples(root)
    {
    }

    analysis::db::write::db_annotation_event_streams_t annotations;
    analysis::db::write::db_backtrace_event_streams_t backtrace_samples;
    std::uint64_t timeline_machine_directory;
    analysis::db::write::db_idle_event_streams_t idle;
    analysis::db::write::db_scheduler_event_streams_t scheduler;
    analysis::db::write::db_spe_event_streams_t spe_samples;
};

db_writer_event_consumer_t::db_writer_event_consumer_t(capture_db_root_t& root,
                                                       const counter_mapper_t& counters,
                                                       pass_two::linux_task_state_tracker_t* tracker,
                                                       bool off_cpu_profiling)
    : counter_mapper(counters),
      task_tracker(tracker),
      hold_backtraces(off_cpu_profiling),
      stream_sets(std::make_unique<stream_sets_t>(root, off_cpu_profiling))
{
}

db_writer_event_consumer_t::~db_writer_event_consumer_t() = default;

db_writer_event_consumer_t::stream_sets_t& db_writer_event_consumer_t::streams()
{
    CORVANE_CHECK(stream_sets != nullptr);
    return *stream_sets;
}

analysis::db::write::db_backtrace_event_streams_t& db_writer_event_consumer_t::backtrace_streams()
{
    return streams().backtrace_samples;
}

bool db_writer_event_consumer_t::holds_backtraces() const noexcept
{
    return hold_backtraces;
}

void db_writer_event_consumer_t::release_streams() noexcept
{
    stream_sets.reset();
}

void db_writer_event_consumer_t::write_annotation(std::int64_t t, const analysis::db::write::annotation_record_t& record)
{
    auto& annotations = streams().annotations;
    raise_latest_event_time(t);
    annotations.encode_annotation_record(t, record);
}

void db_writer_event_consumer_t::notify_idle(std::int64_t t, std::uint32_t core, bool state)
{
    for (idle_consumer_t* consumer : idle_consumers) {
        consumer->on_idle(t, core, state);
    }
}

void db_writer_event_consumer_t::write_idle_record(std::int64_t t, std::uint32_t core, bool state)
{
    auto& idle = streams().idle;
    raise_latest_event_time(t);
    idle.write(t, core, state);
}

void db_writer_event_consumer_t::notify_context_switch(std::int64_t t,
                                                       std::uint32_t cpu,
                                                       unique_thread_id_t utid,
                                                       std::uint32_t flags)
{
    for (context_switch_consumer_t* consumer : context_switch_consumers) {
        consumer->on_context_switch(t, cpu, utid, flags);
    }
}

void db_writer_event_consumer_t::write_context_switch_record(std::int64_t t,
                                                             std::uint32_t cpu,
                                                             unique_thread_id_t utid,
                                                             std::uint32_t flags)
{
    auto& scheduler = streams().scheduler;
    raise_latest_event_time(t);
    scheduler.write_context_switch(t, cpu, utid, flags);
}

void db_writer_event_consumer_t::write_thread_exit(std::int64_t t, unique_thread_id_t utid)
{
    auto& sets = streams();
    raise_latest_event_time(t);
    if (hold_backtraces) {
        sets.backtrace_samples.on_thread_exit(t, utid);
    }
    for (context_switch_consumer_t* consumer : context_switch_consumers) {
        static_cast<thread_exit_consumer_t*>(consumer)->on_thread_exit(t, utid);
    }
    for (thread_exit_consumer_t* consumer : thread_exit_consumers) {
        consumer->on_thread_exit(t, utid);
    }
    sets.scheduler.write_thread_exit(t, utid);
}

void db_writer_event_consumer_t::write_spe_record(std::int64_t t,
                                                  std::uint32_t cpu,
                                                  unique_thread_id_t utid,
                                                  const analysis::db::write::spe_record_body_t& body)
{
    auto& spe = streams().spe_samples;
    raise_latest_event_time(t);
    spe.write(t, cpu, utid, body);
}

void db_writer_event_consumer_t::look_up_activity_stream(const pass_two::counter_key_t& key) const
{
    std::visit(
        overloaded_t{
            [this](const pass_two::capture_counter_key_t& k) {
                const capture::detail::counter_entry_t* entry = counter_mapper.find(k.value);
                if (entry != nullptr && entry->record.common.basic_properties.counter_class == counter_class_t::activity) {
                    throw_counter_streams_unavailable();
                }
            },
            // Annotation and tracepoint activity counters are defined by annotation messages and
            // user-defined tracepoints during pass two; this build decodes neither, so no key of
            // theirs has a definition. Atrace keys are never looked up.
            [](const auto&) {},
        },
        key);
}

void db_writer_event_consumer_t::write_activity_stop(std::int64_t,
                                                     const pass_two::counter_key_t& key,
                                                     std::optional<std::uint32_t>,
                                                     std::uint32_t,
                                                     unique_thread_id_t)
{
    look_up_activity_stream(key);
}

void db_writer_event_consumer_t::write_activity_switch(std::int64_t,
                                                       const pass_two::counter_key_t& key,
                                                       std::optional<std::uint32_t>,
                                                       std::uint32_t,
                                                       unique_thread_id_t,
                                                       std::int32_t)
{
    look_up_activity_stream(key);
}

void db_writer_event_consumer_t::write_counter_value(std::int64_t,
                                                     const pass_two::counter_key_t& key,
                                                     std::optional<std::uint32_t>,
                                                     std::optional<unique_thread_id_t>,
                                                     std::uint64_t)
{
    std::visit(overloaded_t{
                   [this](const pass_two::capture_counter_key_t& k) {
                       if (counter_mapper.find(k.value) != nullptr) {
                           throw_counter_streams_unavailable();
                       }
                   },
                   // Every atrace key gets a consumer, without a description.
                   [](const pass_two::atrace_counter_key_t&) { throw_counter_streams_unavailable(); },
                   // No annotation or tracepoint counter is defined in this build (see above).
                   [](const auto&) {},
               },
               key);
}

void db_writer_event_consumer_t::create_up_front_counter_consumers()
{
    // The counters are the descriptions themselves, so a qualifying one is always described.
    for (const auto& counter : counter_mapper) {
        if (has_up_front_consumer(counter.second.record)) {
            throw_counter_streams_unavailable();
        }
    }
}

}
