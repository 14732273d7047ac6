#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/counters/activity_event_stream.hpp"
#include "analysis/db/write/counters/counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/cpu_attributable_counter_scheduler_monitor.hpp"
#include "analysis/db/write/counters/cpu_thread_delta_counter_scheduler_monitor.hpp"

#include "core/base_counter.hpp"
#include "core/counter_record.hpp"
#include "zqcformat/capture/detail/counter_entries.hpp"
#include "zqcformat/events/counter_key.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::analysis::db::write {

class cpu_attributable_delta_counter_event_stream_consumer_t;

/// The counter streams of the capture database: one consumer per counter key that got values,
/// created on the key's first value from the key's description, the activity streams by key,
/// and the two scheduler monitors that the CPU-based consumers follow.
class db_counter_event_streams_t {
public:
    using counter_mapper_t = zqcformat::capture::detail::counter_entries_t;
    /// Counters defined during pass two by annotations (kind 0) and tracepoints (kind 3), by
    /// (key, kind).
    using dynamic_counter_definitions_t = std::map<std::pair<std::uint32_t, std::uint32_t>, base_counter_t>;
    using consumer_map_t = std::unordered_map<std::uint32_t, std::unique_ptr<counter_event_stream_consumer_t>>;
    using activity_map_t = std::unordered_map<std::uint32_t, std::unique_ptr<activity_event_stream_t>>;

    /// Counter key kinds, the alternatives of the counter key.
    static constexpr std::size_t annotation_kind = 0;
    static constexpr std::size_t atrace_kind = 1;
    static constexpr std::size_t capture_kind = 2;
    static constexpr std::size_t tracepoint_kind = 3;

    /// `per_thread_perf_keys` are the capture counter keys whose perf events are counted per
    /// thread; `switch_tracking` is set for a machine in application mode.
    db_counter_event_streams_t(capture_db_root_t& root,
                               const counter_mapper_t& counters,
                               std::unordered_set<std::uint32_t> per_thread_perf_keys,
                               bool switch_tracking);
    ~db_counter_event_streams_t();

    db_counter_event_streams_t(const db_counter_event_streams_t&) = delete;
    db_counter_event_streams_t& operator=(const db_counter_event_streams_t&) = delete;

    /// The consumer of the key, created on its first use; null (for good) when the key has no
    /// description or definition.
    /// Inline: every counter value asks, and nearly every answer comes from the cache.
    counter_event_stream_consumer_t* get_consumer(const zqcformat::pass_two::counter_key_t& key)
    {
        return get_run_consumer(key).consumer;
    }
    /// What get_consumer finds, with the consumer again as the CPU delta consumer it may be: that
    /// kind takes a core's values in runs (write_cpu_values), without a virtual call each.
    struct run_consumer_t {
        counter_event_stream_consumer_t* consumer = nullptr;
        cpu_attributable_delta_counter_event_stream_consumer_t* cpu_delta = nullptr;
    };
    run_consumer_t get_run_consumer(const zqcformat::pass_two::counter_key_t& key)
    {
        const std::size_t kind = key.index();
        const std::uint32_t value = std::visit([](const auto& k) { return k.value; }, key);
        if (const cached_consumer_t& cached = consumer_cache[kind][value % consumer_cache_size];
            cached.filled && cached.key == value) [[likely]] {
            return cached.found;
        }
        return get_uncached_consumer(kind, value);
    }
    /// The activity stream of the key, created on its first use when its counter is an activity
    /// counter; null (for good) otherwise, and always for atrace keys.
    activity_event_stream_t* find_activity_stream(const zqcformat::pass_two::counter_key_t& key);
    /// The consumers of the capture counters that exist before any value arrives.
    void create_up_front_consumers();
    /// Every consumer writes what it holds back.
    void flush_pending(std::int64_t t);

    /// The consumer of a capture counter; exposed for the consumer choice's tests.
    counter_event_stream_consumer_t* create_streams(const counter_record_t& description);

    dynamic_counter_definitions_t& dynamic_counter_definitions() noexcept { return definitions; }
    const dynamic_counter_definitions_t& dynamic_counter_definitions() const noexcept { return definitions; }

    cpu_thread_delta_counter_scheduler_monitor_t& thread_delta_monitor() noexcept { return delta_monitor; }
    cpu_attributable_counter_scheduler_monitor_t& attributable_monitor() noexcept { return cpu_monitor; }
    /// The basic thread and basic core thread consumers, in creation order.
    const std::vector<thread_exit_event_stream_consumer_t*>& thread_exit_consumers() const noexcept
    {
        return exit_consumers;
    }

    /// For the counter metadata: the keys of a kind that got a consumer or activity stream, in
    /// ascending order, and their streams (null when the key has none).
    const std::set<std::uint32_t>& used_keys(std::size_t kind) const { return keys_seen.at(kind); }
    const counter_event_stream_consumer_t* find_consumer(std::size_t kind, std::uint32_t key) const;
    const activity_event_stream_t* find_activity(std::size_t kind, std::uint32_t key) const;

private:
    counter_event_stream_consumer_t* make_basic_thread_consumer(db_root_type_key_t root_key, std::uint32_t key,
                                                                counter_class_t counter_class);
    std::unique_ptr<counter_event_stream_consumer_t> make_core_thread_consumer(std::uint32_t key, std::uint32_t core_count,
                                                                               bool per_thread, bool delta);
    std::unique_ptr<counter_event_stream_consumer_t> make_cpu_thread_delta_consumer(std::uint32_t key);
    activity_event_stream_t& create_counter_stream(std::uint32_t key, std::uint64_t slot_count, std::uint64_t core_count);
    const base_counter_t* find_definition(std::uint32_t key, std::size_t kind) const;
    counter_event_stream_consumer_t* find_or_create_consumer(std::size_t kind, std::uint32_t key);
    void forget_cached_consumer(std::size_t kind, std::uint32_t key);
    /// get_consumer past the cache: finds or creates the consumer and caches the answer.
    run_consumer_t get_uncached_consumer(std::size_t kind, std::uint32_t value);

    /// The answers of get_consumer by the key's low bits: readings of a few counters in turn skip
    /// the map. A slot is dropped when its key's consumer is made anew.
    struct cached_consumer_t {
        std::uint32_t key = 0;
        bool filled = false;
        run_consumer_t found;
    };
    static constexpr std::size_t consumer_cache_size = 64;

    // Declared in the reverse of their destruction: the monitors go first, then the consumers,
    // then the activity streams they write into.
    std::array<activity_map_t, 4> activity_streams;
    std::array<consumer_map_t, 4> consumers;
    cpu_thread_delta_counter_scheduler_monitor_t delta_monitor;
    cpu_attributable_counter_scheduler_monitor_t cpu_monitor;
    std::vector<thread_exit_event_stream_consumer_t*> exit_consumers;
    capture_db_root_t& root;
    const counter_mapper_t& counter_mapper;
    dynamic_counter_definitions_t definitions;
    std::array<std::set<std::uint32_t>, 4> keys_seen;
    std::unordered_set<std::uint32_t> per_thread_keys;
    bool tracking;
    std::array<std::array<cached_consumer_t, consumer_cache_size>, 4> consumer_cache{};
};

/// Whether a capture counter gets its consumer before its first value: process counters, GPU
/// activities, CPU counters with an event code and CPU counters that may be per process unless
/// absolute; never derived ones.
bool has_up_front_consumer(const counter_record_t& counter);

}
