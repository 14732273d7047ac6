/*
 * Routes counter values and activities to the streams that store them, looked up by counter kind
 * and key. The first request for a key builds the consumer that fits the counter's class, device
 * and process setting; it is then kept in a consumer map, with a small cache in front. Activity
 * streams have a map of their own, which activity consumers share. Both maps also hold null for
 * keys without a stream, so an entry must be tested before use. Code that fills a consumer slot
 * must also drop the cached answer for that key, or an old null would keep hiding the new
 * consumer.
 */
#include "analysis/db/write/db_counter_event_streams.hpp"

#include "analysis/db/write/counters/activity_counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/counter_stream_location.hpp"
#include "analysis/db/write/counters/basic_core_thread_counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/basic_thread_counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/cpu_attributable_delta_counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/cpu_attributable_incident_counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/cpu_thread_delta_counter_event_stream_consumer.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::analysis::db::write {
namespace {

// Indexed by kind in find_activity_stream, so the order must follow the kind constants. The slot
// for atrace_kind is not read, because that kind returns before the lookup.
constexpr db_root_type_key_t activity_root_keys[] = {db_root_type_key_t::annotation_activity,
                                                     db_root_type_key_t::annotation_activity,
                                                     db_root_type_key_t::capture_activity,
                                                     db_root_type_key_t::tracepoint_activity};

}

// Tells whether a counter gets its consumer before a value for it arrives. The tests run in order:
// a derived counter is refused even if it is a process counter, and a process counter is accepted
// on whatever device. Of the rest, a GPU counter needs the activity class, and a CPU counter needs
// an event code or a "maybe" process setting with a class other than absolute. So a CPU absolute
// counter without an event code gets none here.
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

// Both monitors and the tracking flag take the same switch setting, so the consumer chosen in
// create_streams agrees with the monitor it is registered with.
db_counter_event_streams_t::db_counter_event_streams_t(capture_db_root_t& writer_root,
                                                       const counter_mapper_t& counters,
                                                       std::unordered_set<std::uint32_t> per_thread_perf_keys,
                                                       bool switch_tracking)
    : delta_monitor(switch_tracking),
      cpu_monitor(switch_tracking),
      root(writer_root),
      counter_mapper(counters),
      per_thread_keys(std::move(per_thread_perf_keys)),
      tracking(switch_tracking)
{
}

db_counter_event_streams_t::~db_counter_event_streams_t() = default;

// The kind is part of the lookup key because the same number can be defined under two kinds, each
// with its own definition.
const base_counter_t* db_counter_event_streams_t::find_definition(std::uint32_t key, std::size_t kind) const
{
    const auto it = definitions.find({key, static_cast<std::uint32_t>(kind)});
    return it == definitions.end() ? nullptr : &it->second;
}

// Resolves the consumer and overwrites the cache slot at value % consumer_cache_size, so keys that
// differ by exactly that size evict each other. A null result is cached as well, and the cast
// below accepts it: dynamic_cast of a null pointer gives null.
db_counter_event_streams_t::run_consumer_t db_counter_event_streams_t::get_uncached_consumer(std::size_t kind,
                                                                                         std::uint32_t value)
{
    run_consumer_t found{find_or_create_consumer(kind, value)};
    // Looked up once per cached key: the run's loop then calls the CPU delta consumer directly.
    found.cpu_delta = dynamic_cast<cpu_attributable_delta_counter_event_stream_consumer_t*>(found.consumer);
    consumer_cache[kind][value % consumer_cache_size] = {value, true, found};
    return found;
}

void db_counter_event_streams_t::forget_cached_consumer(std::size_t kind, std::uint32_t key)
{
    cached_consumer_t& cached = consumer_cache[kind][key % consumer_cache_size];
    // The slot may belong to another key with the same remainder, whose answer is still right and
    // stays.
    if (cached.key == key) {
        cached = {};
    }
}

counter_event_stream_consumer_t* db_counter_event_streams_t::find_or_create_consumer(std::size_t kind, std::uint32_t value)
{
    consumer_map_t& map = consumers[kind];
    // A hit can hold null, which means the key was asked for earlier and had no consumer; it is
    // not tried again here.
    if (const auto it = map.find(value); it != map.end()) {
        return it->second.get();
    }
    // The answer is kept, also when there is no consumer, so an undescribed key costs one probe.
    map.try_emplace(value);
    switch (kind) {
    case annotation_kind:
    case tracepoint_kind: {
        const base_counter_t* definition = find_definition(value, kind);
        if (definition == nullptr) {
            return nullptr;
        }
        // Reached only with a definition, so a key that nothing describes is not recorded as seen.
        keys_seen[kind].insert(value);
        return make_basic_thread_consumer(kind == annotation_kind ? db_root_type_key_t::annotation_counters
                                                                  : db_root_type_key_t::tracepoint_counters,
                                          value, definition->counter_class);
    }
    // Needs no definition: the class is fixed to activity, so an atrace key gets a consumer on its
    // first request.
    case atrace_kind:
        keys_seen[kind].insert(value);
        return make_basic_thread_consumer(db_root_type_key_t::atrace_counters, value, counter_class_t::activity);
    default: {
        const zqcformat::capture::detail::counter_entry_t* entry = counter_mapper.find(value);
        if (entry == nullptr) {
            return nullptr;
        }
        keys_seen[kind].insert(value);
        return create_streams(entry->record);
    }
    }
}

counter_event_stream_consumer_t* db_counter_event_streams_t::make_basic_thread_consumer(db_root_type_key_t root_key,
                                                                                        std::uint32_t key,
                                                                                        counter_class_t counter_class)
{
    // Translates the root key back to the kind that indexes the consumer map. A root key not named
    // here falls through to tracepoint_kind, so a new one needs its own branch.
    const std::size_t kind = root_key == db_root_type_key_t::annotation_counters ? annotation_kind
                             : root_key == db_root_type_key_t::atrace_counters   ? atrace_kind
                             : root_key == db_root_type_key_t::capture_counters  ? capture_kind
                                                                                 : tracepoint_kind;
    auto consumer = std::make_unique<basic_thread_counter_event_stream_consumer_t>(
        create_counter_key_stream(root, root_key, key), true, counter_class);
    // This is a plain pointer beside the owning slot. Moving the unique_ptr does not move the
    // object, so the pointer holds for as long as the slot keeps this consumer.
    exit_consumers.push_back(consumer.get());
    // The cache may still hold null for this key from a request made before the consumer existed.
    forget_cached_consumer(kind, key);
    auto& slot = consumers[kind][key];
    slot = std::move(consumer);
    return slot.get();
}

// Registers the consumer in exit_consumers but hands ownership to the caller, which must store it
// for as long as that list is used. create_streams passes a core count of 0 for CPU counters.
std::unique_ptr<counter_event_stream_consumer_t> db_counter_event_streams_t::make_core_thread_consumer(std::uint32_t key,
                                                                                                      std::uint32_t core_count,
                                                                                                      bool per_thread,
                                                                                                      bool delta)
{
    auto consumer = std::make_unique<basic_core_thread_counter_event_stream_consumer_t>(
        create_counter_key_stream(root, db_root_type_key_t::capture_counters, key), core_count, per_thread, delta);
    exit_consumers.push_back(consumer.get());
    return consumer;
}

std::unique_ptr<counter_event_stream_consumer_t> db_counter_event_streams_t::make_cpu_thread_delta_consumer(std::uint32_t key)
{
    auto consumer = std::make_unique<cpu_thread_delta_counter_event_stream_consumer_t>(
        create_counter_key_stream(root, db_root_type_key_t::capture_counters, key));
    // This type is registered with the delta monitor and not in exit_consumers. The reference
    // stays good after the return, since only the owning pointer moves.
    delta_monitor.add_consumer(*consumer);
    return consumer;
}

// Fills the activity slot, replacing whatever it held, so callers first check that no stream
// exists. The returned reference points to the heap object and not into the map, so later
// insertions do not invalidate it.
activity_event_stream_t& db_counter_event_streams_t::create_counter_stream(std::uint32_t key,
                                                                          std::uint64_t slot_count,
                                                                          std::uint64_t core_count)
{
    auto& slot = activity_streams[capture_kind][key];
    slot = std::make_unique<activity_event_stream_t>(
        create_counter_key_stream(root, db_root_type_key_t::capture_activity, key), slot_count, core_count);
    return *slot;
}

// Picks the consumer type from class, device and process setting, in that order. For example, a
// CPU delta counter with an event code and process setting "maybe" gets a per-thread delta
// consumer if tracking is on and its key is in per_thread_keys. With tracking off, the same
// counter gets the attributable delta consumer tied to cpu_monitor. The result replaces the slot
// in the consumer map.
counter_event_stream_consumer_t* db_counter_event_streams_t::create_streams(const counter_record_t& description)
{
    const auto& properties = description.common.basic_properties;
    const counter_class_t c = properties.counter_class;
    const basic_device_type_t d = properties.device_type.basic_device_type;
    const is_process_counter_t p = properties.is_process_counter;
    const std::uint32_t k = description.key;
    const bool delta = c == counter_class_t::delta;
    const bool proc_yes = p == is_process_counter_t::yes;

    std::unique_ptr<counter_event_stream_consumer_t> consumer;
    if (c == counter_class_t::activity) {
        auto& activities = activity_streams[capture_kind];
        const auto it = activities.find(k);
        // find_activity_stream may have created the stream already, or left a null for the key. An
        // existing stream is reused so that values and activities of one counter land together.
        activity_event_stream_t& stream =
            (it != activities.end() && it->second != nullptr)
                ? *it->second
                : create_counter_stream(k, properties.activities.size(), properties.core_count);
        consumer = std::make_unique<activity_counter_event_stream_consumer_t>(stream);
    }
    else if (d == basic_device_type_t::display || d == basic_device_type_t::system_wide) {
        auto basic = std::make_unique<basic_thread_counter_event_stream_consumer_t>(
            create_counter_key_stream(root, db_root_type_key_t::capture_counters, k), proc_yes, c);
        exit_consumers.push_back(basic.get());
        consumer = std::move(basic);
    }
    else if (d == basic_device_type_t::gpu || d == basic_device_type_t::video) {
        consumer = make_core_thread_consumer(k, properties.core_count, proc_yes, delta);
    }
    else if (d == basic_device_type_t::cpu) {
        // Matches the last test in has_up_front_consumer, so the two conditions need to change
        // together.
        const bool attributable =
            description.common.event_code.has_value() || (c != counter_class_t::absolute && p == is_process_counter_t::maybe);
        // Comes before the attributable cases: a process counter with an event code is still
        // handled per thread and does not reach cpu_monitor.
        if (proc_yes) {
            consumer = delta ? make_cpu_thread_delta_consumer(k) : make_core_thread_consumer(k, 0, true, false);
        }
        else if (attributable && tracking && per_thread_keys.count(k) != 0) {
            // Counted per thread by perf already: the values follow the thread, not the CPU.
            if (delta) {
                consumer = make_cpu_thread_delta_consumer(k);
            }
            else {
                consumer = std::make_unique<basic_core_thread_counter_event_stream_consumer_t>(
                    create_counter_key_stream(root, db_root_type_key_t::capture_counters, k), 0, true, false);
            }
        }
        else if (attributable) {
            // Created once ahead of the class choice; exactly one of the two branches takes it
            // over by move.
            auto stream = create_counter_key_stream(root, db_root_type_key_t::capture_counters, k);
            std::unique_ptr<cpu_attributable_counter_event_stream_consumer_t> shared;
            if (delta) {
                shared = std::make_unique<cpu_attributable_delta_counter_event_stream_consumer_t>(
                    std::move(stream), cpu_monitor, description.common.event_code.has_value());
            }
            else {
                shared = std::make_unique<cpu_attributable_incident_counter_event_stream_consumer_t>(std::move(stream), cpu_monitor);
            }
            // Registered while the concrete base type is at hand; the later moves transfer
            // ownership without changing the object's address.
            cpu_monitor.register_consumer(*shared);
            consumer = std::move(shared);
        }
        else {
            consumer = make_core_thread_consumer(k, 0, false, delta);
        }
    }
    else {
        CORVANE_FAIL("unexpected basic_device_type_t");
    }
    // create_up_front_consumers arrives here without passing through the cache, so a null cached
    // earlier has to be cleared now.
    forget_cached_consumer(capture_kind, k);
    auto& slot = consumers[capture_kind][k];
    slot = std::move(consumer);
    return slot.get();
}

// Returns the activity stream for a key, creating it on the first request, or null if the key is
// undescribed or its class is not activity. The variant's index serves as the kind, so its
// alternatives must stand in the order of the kind constants.
activity_event_stream_t* db_counter_event_streams_t::find_activity_stream(const zqcformat::pass_two::counter_key_t& key)
{
    const std::size_t kind = key.index();
    if (kind == atrace_kind) {
        return nullptr;
    }
    const std::uint32_t value = std::visit([](const auto& k) { return k.value; }, key);
    activity_map_t& map = activity_streams[kind];
    if (const auto it = map.find(value); it != map.end()) {
        return it->second.get();
    }
    // Leaves a null entry first, so each early return below is remembered and later requests stop
    // at the map lookup.
    map.try_emplace(value);
    const base_counter_t* properties = nullptr;
    if (kind == capture_kind) {
        const zqcformat::capture::detail::counter_entry_t* entry = counter_mapper.find(value);
        properties = entry == nullptr ? nullptr : &entry->record.common.basic_properties;
    }
    else {
        properties = find_definition(value, kind);
    }
    if (properties == nullptr) {
        return nullptr;
    }
    // Set before the class test, so a described counter counts as seen even when it gets no
    // activity stream here.
    keys_seen[kind].insert(value);
    if (properties->counter_class != counter_class_t::activity) {
        return nullptr;
    }
    auto& slot = map[value];
    slot = std::make_unique<activity_event_stream_t>(create_counter_key_stream(root, activity_root_keys[kind], value),
                                                     properties->activities.size(), properties->core_count);
    return slot.get();
}

// Walks the described counters and builds consumers for those that has_up_front_consumer accepts.
// A key already in the map is skipped, even if its entry is null, so a consumer in use is not
// replaced. create_streams puts the new consumer in the map itself, which is why its result is
// dropped.
void db_counter_event_streams_t::create_up_front_consumers()
{
    for (const auto& [key, entry] : counter_mapper) {
        if (!has_up_front_consumer(entry.record)) {
            continue;
        }
        auto& map = consumers[capture_kind];
        if (map.count(key) != 0) {
            continue;
        }
        map.try_emplace(key);
        if (const auto* described = counter_mapper.find(key); described != nullptr) {
            keys_seen[capture_kind].insert(key);
            create_streams(described->record);
        }
    }
}

void db_counter_event_streams_t::flush_pending(std::int64_t t)
{
    for (auto& map : consumers) {
        for (auto& [key, consumer] : map) {
            // Null entries stand for keys that were looked up without success.
            if (consumer != nullptr) {
                consumer->flush_pending(t);
            }
        }
    }
}

// Creates nothing, unlike find_or_create_consumer. Null covers both a key never asked for and one
// remembered as having no consumer, while at() rejects a kind out of range.
const counter_event_stream_consumer_t* db_counter_event_streams_t::find_consumer(std::size_t kind, std::uint32_t key) const
{
    const auto it = consumers.at(kind).find(key);
    return it == consumers.at(kind).end() ? nullptr : it->second.get();
}

// The same kind of read-only lookup for activity streams; null also stands for a counter whose
// class is not activity.
const activity_event_stream_t* db_counter_event_streams_t::find_activity(std::size_t kind, std::uint32_t key) const
{
    const auto it = activity_streams.at(kind).find(key);
    return it == activity_streams.at(kind).end() ? nullptr : it->second.get();
}

}
