#include "zqcformat/pass_two/event_batch.hpp"

#include "zqcformat/events/annotation_events.hpp"
#include "zqcformat/events/thread_events.hpp"
#include "zqcformat/pass_two/event_variant.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using batch_t = event_batch_t<event_variant_t>;

// A payload moved in keeps its buffers: their room counts towards the batch's, or batches of
// images and maps would be handed on only after holding hundreds of MiB.
TEST(event_batch, counts_the_buffers_of_payloads_moved_in)
{
    constexpr std::size_t large = std::size_t{1} << 20;
    struct case_t {
        std::string name;
        std::function<void(batch_t&)> add;
    };
    const std::vector<case_t> cases{
        {"an image",
         [](batch_t& batch) {
             annotation_visual_event_t<task_id_t> visual{{1, true, 1}, "frame", std::vector<std::byte>(large)};
             batch.add(10, visual);
         }},
        {"a process's maps",
         [](batch_t& batch) {
             thread_linux_maps_event_t<task_id_t> maps{{1, true, 1}, std::string(large, 'm')};
             batch.add(10, maps);
         }},
        {"a long text",
         [](batch_t& batch) {
             annotation_text_event_t<task_id_t> text;
             text.text = std::string(large, 't');
             batch.add(10, text);
         }},
        {"a producer's warning",
         [](batch_t& batch) {
             batch.add_warning({"title", corvane::analysis::warning_category_t::misc,
                                corvane::analysis::warning_severity_t::low, std::string(large, 'w')});
         }},
    };
    for (const case_t& c : cases) {
        batch_t batch;
        c.add(batch);
        EXPECT_GE(batch.bytes(), large) << c.name;
        EXPECT_LT(batch.bytes(), large + 4096) << c.name;
    }
}

}
}
