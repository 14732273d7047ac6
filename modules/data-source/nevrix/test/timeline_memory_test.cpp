#include "live_bytes.hpp"
#include "timeline_script.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::ds::nevrix::testing {
namespace {

// The consumer keeps every label and event of its channel for the channel's life, so these are
// what a long channel costs; the entity model itself must shrink back when a network ends.

constexpr std::uint64_t count = 20000;

TEST(timeline_memory, labels_and_events_cost_a_small_fixed_amount_each)
{
    recording_renderer_t renderer;
    timeline_event_consumer_t consumer(renderer);

    const std::size_t before_labels = live_bytes();
    for (std::uint64_t guid = 1; guid <= count; ++guid) {
        // The runtime's labels: attribute names, types, layer and backend names, all short.
        consumer.on_label({guid, "layer_" + std::to_string(guid % 1000)});
    }
    const std::size_t per_label = (live_bytes() - before_labels) / count;

    const std::size_t before_events = live_bytes();
    for (std::uint64_t guid = 1; guid <= count; ++guid) {
        consumer.on_event({guid, guid * 1000, 7});
    }
    const std::size_t per_event = (live_bytes() - before_events) / count;

    RecordProperty("bytes_per_label", static_cast<int>(per_label));
    RecordProperty("bytes_per_event", static_cast<int>(per_event));
    EXPECT_LE(per_label, 72u);
    EXPECT_LE(per_event, 48u);
}

/// One network of 20 layers, each with two workloads and fed by the layer before it, and 20
/// inferences one after another that run all 40 workloads; the network stays. The last layer
/// also feeds the first, so that the layers form a ring.
void run_network(timeline_script_t& s)
{
    s.network(1, "net", 100);
    for (std::uint64_t layer = 0; layer < 20; ++layer) {
        s.layer(1, 10 + layer, "layer", 40 + 2 * layer, "CpuAcc");
        s.type(41 + 2 * layer, "workload");
        s.link(10 + layer, 41 + 2 * layer, "child");
        if (layer > 0) {
            s.link(9 + layer, 10 + layer, "connection");
        }
    }
    s.link(29, 10, "connection");
    std::uint64_t guid = 1000000;
    for (std::uint64_t inference = 0; inference < 20; ++inference) {
        const std::uint64_t inference_guid = guid++;
        const std::uint64_t t = 1000 + inference * 1000;
        s.inference(1, inference_guid, t);
        for (std::uint64_t workload = 40; workload < 80; ++workload) {
            s.execution(inference_guid, guid++, workload, t + workload, t + workload + 10);
        }
        s.end(inference_guid, t + 900);
    }
}

TEST(timeline_memory, a_network_end_returns_the_memory_of_its_entities)
{
    timeline_script_t s;
    s.renderer.recording = false;
    const std::size_t empty = live_bytes();
    run_network(s);
    const std::size_t entities = s.consumer.model().entity_count();
    const std::size_t with_entities = live_bytes();
    s.end(1, 50000);
    ASSERT_EQ(s.consumer.model().entity_count(), 0u);
    const std::size_t after_first = live_bytes();
    const std::size_t calls = s.renderer.calls;

    // The same guids again: the labels and events are only replaced, so all that could stay
    // behind is what the model failed to free.
    run_network(s);
    s.end(1, 50000);
    EXPECT_EQ(s.renderer.calls, 2 * calls);
    EXPECT_EQ(live_bytes(), after_first);
    RecordProperty("bytes_kept_by_the_run", static_cast<int>(after_first - empty));
    RecordProperty("bytes_per_live_entity", static_cast<int>((with_entities - after_first) / entities));
}

}
}
