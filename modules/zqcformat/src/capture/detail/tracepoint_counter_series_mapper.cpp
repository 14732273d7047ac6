/*
 * Looks up the counter record of a tracepoint in two steps, from name to counter key and from key
 * to record; a miss in either step gives null.
 */
#include "zqcformat/capture/detail/tracepoint_counter_series_mapper.hpp"

#include "zqcformat/capture/detail/capture_xml_properties.hpp"

namespace corvane::zqcformat::capture::detail {

const counter_record_t* tracepoint_counter_series_mapper_t::find(std::string_view name) const
{
    // A name with a slash is looked up whole, as "sched/sched_switch"; one without is taken as the
    // event part, "sched_switch".
    const auto& keys = name.find('/') == std::string_view::npos ? properties_.tracepoint_event_keys
                                                                 : properties_.tracepoint_keys;
    const auto it = keys.find(std::string(name));
    if (it == keys.end()) {
        return nullptr;
    }
    const counter_entry_t* entry = properties_.counters.find(it->second);
    return entry == nullptr ? nullptr : &entry->record;
}

}
