#pragma once

#include "recording_renderer.hpp"

#include "data-source/nevrix/timeline_event_consumer.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace corvane::ds::nevrix::testing {

/// Drives a consumer with the callbacks that the timeline decoder makes for a run of messages,
/// one helper per kind of statement the runtime writes. Entity guids are the caller's; each text
/// is labelled once, with a guid of its own from 1000 up; an entity's start and end events have
/// fixed guids above 2^40, so that running a script again replaces them.
class timeline_script_t {
public:
    static constexpr std::uint64_t start_class = 900;
    static constexpr std::uint64_t end_class = 901;

    recording_renderer_t renderer;
    timeline_event_consumer_t consumer{renderer};

    timeline_script_t()
    {
        consumer.on_event_class({start_class, label("start_of_life")});
        consumer.on_event_class({end_class, label("end_of_life")});
    }

    std::uint64_t label(std::string_view text)
    {
        const auto [it, added] = labels.try_emplace(std::string(text), next_guid);
        if (added) {
            consumer.on_label({next_guid++, std::string(text)});
        }
        return it->second;
    }
    void relationship(std::uint32_t type, std::uint64_t head, std::uint64_t tail, std::uint64_t attribute)
    {
        consumer.on_relationship({static_cast<qelt::pipe::RelationshipType>(type), 1, head, tail, attribute});
    }
    void attribute(std::uint64_t head, std::string_view name, std::string_view value)
    {
        const std::uint64_t value_guid = label(value);
        relationship(3, head, value_guid, label(name));
    }
    void type(std::uint64_t guid, std::string_view type) { attribute(guid, "type", type); }
    void name(std::uint64_t guid, std::string_view name) { attribute(guid, "name", name); }
    void link(std::uint64_t head, std::uint64_t tail, std::string_view kind) { relationship(0, head, tail, label(kind)); }
    void entity(std::uint64_t guid) { consumer.on_entity({guid}); }
    void life_event(std::uint64_t guid, std::uint64_t timestamp, std::uint64_t event_class)
    {
        const std::uint64_t event = (std::uint64_t{1} << 40) + 2 * guid + (event_class == end_class ? 1 : 0);
        consumer.on_event({event, timestamp, 7});
        relationship(1, guid, event, event_class);
    }
    void start(std::uint64_t guid, std::uint64_t timestamp) { life_event(guid, timestamp, start_class); }
    void end(std::uint64_t guid, std::uint64_t timestamp) { life_event(guid, timestamp, end_class); }

    /// A network that is drawn at once: its name, thread 42 and its start.
    void network(std::uint64_t guid, std::string_view name, std::uint64_t start_timestamp)
    {
        type(guid, "network");
        this->name(guid, name);
        attribute(guid, "processId", "42");
        start(guid, start_timestamp);
    }
    /// A layer of the network with one workload on the backend.
    void layer(std::uint64_t network, std::uint64_t guid, std::string_view name, std::uint64_t workload,
               std::string_view backend)
    {
        type(guid, "layer");
        this->name(guid, name);
        link(network, guid, "child");
        type(workload, "workload");
        attribute(workload, "backendId", backend);
        link(guid, workload, "child");
    }
    /// An inference of the network, started at the timestamp.
    void inference(std::uint64_t network, std::uint64_t guid, std::uint64_t timestamp)
    {
        type(guid, "inference");
        link(network, guid, "execution_of");
        start(guid, timestamp);
    }
    /// An execution of the workload within the inference, from start to end.
    void execution(std::uint64_t inference, std::uint64_t guid, std::uint64_t workload, std::uint64_t start_timestamp,
                   std::uint64_t end_timestamp)
    {
        type(guid, "workload_execution");
        link(inference, guid, "child");
        link(workload, guid, "execution_of");
        start(guid, start_timestamp);
        end(guid, end_timestamp);
    }

private:
    std::map<std::string, std::uint64_t, std::less<>> labels;
    std::uint64_t next_guid = 1000;
};

}
