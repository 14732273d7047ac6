#include "zqcformat/external/message_visitor.hpp"

#include "core/assertion_failure.hpp"
#include "gpu_capture_properties.hpp"
#include "test_support/assertion_text.hpp"
#include "test_support/channels/recording_sinks.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

using test_support::channels::recording_pass_one_sink_t;
using test_support::channels::recording_pass_two_sink_t;
using visitor_t = message_visitor_t<pass_two_sink_t>;
using parser_t = vosk_uds_paskel_activity_parser_t<pass_two_sink_t>;
using generator_t = opencl::opencl_cam_generator_t<pass_two_sink_t>;

constexpr std::uint64_t thread = 77;

/// The dependency facts of one command waiting for another through event 9, and closure 5 bound
/// to the waiting command, in the messages of the given convention, each followed by the message
/// of the other convention that must change nothing.
void send_dependencies(ds::wunex::i_message_visitor_t& v, bool new_order)
{
    v.on_dwelk_tl_new_command(1, thread, 1);
    v.on_dwelk_tl_new_command(2, thread, 2);
    v.on_dwelk_tl_new_closure(3, thread, 5);
    if (new_order) {
        v.on_dwelk_tl_dep_command_event(4, thread, 1, 9);   // command 1 signals event 9
        v.on_dwelk_tl_ret_event_command(5, thread, 9, 2);   // old form, ignored
        v.on_dwelk_tl_dep_event_command(6, thread, 9, 2);   // command 2 waits for event 9
        v.on_dwelk_tl_ret_closure_command(7, thread, 5, 2); // closure 5 runs command 2
        v.on_dwelk_tl_ret_command_closure(8, thread, 1, 5); // old form, ignored
    } else {
        v.on_dwelk_tl_ret_event_command(4, thread, 9, 1);   // command 1 signals event 9
        v.on_dwelk_tl_dep_event_command(5, thread, 9, 1);   // new form, ignored
        v.on_dwelk_tl_dep_command_event(6, thread, 2, 9);   // command 2 waits for event 9
        v.on_dwelk_tl_ret_command_closure(7, thread, 2, 5); // closure 5 runs command 2
        v.on_dwelk_tl_ret_closure_command(8, thread, 5, 1); // new form, ignored
    }
}

std::vector<std::uint64_t> dependencies_of(const ds::opencl::opencl_model_t& model, std::uint64_t command)
{
    std::vector<std::uint64_t> ids;
    for (const auto& dependency : model.commands.at(command)->dependencies) {
        for (const auto& [id, other] : model.commands) {
            if (other == dependency.lock()) {
                ids.push_back(id);
            }
        }
    }
    return ids;
}

TEST(message_visitor, dependency_messages_are_read_by_the_stream_argument_order)
{
    for (const bool new_order : {false, true}) {
        SCOPED_TRACE(new_order ? "new order" : "old order");
        recording_pass_two_sink_t sink;
        const auto generator = std::make_shared<generator_t>();
        generator->new_argument_order = new_order;
        visitor_t visitor(sink, nullptr, generator);
        send_dependencies(visitor, new_order);

        const ds::opencl::opencl_model_t& model = generator->model();
        ASSERT_EQ(model.events.count(9), 1u);
        ASSERT_EQ(model.events.at(9)->commands.size(), 1u);
        EXPECT_EQ(model.events.at(9)->commands[0], model.commands.at(1));
        EXPECT_EQ(dependencies_of(model, 2), std::vector<std::uint64_t>{1});
        EXPECT_EQ(dependencies_of(model, 1), std::vector<std::uint64_t>{});
        EXPECT_EQ(model.closures.at(5)->command, model.commands.at(2));
        EXPECT_EQ(sink.lines, std::vector<std::string>{});
    }
}

TEST(message_visitor, the_flag_is_read_at_each_message)
{
    // Two decoders of different versions share one generator: each message is read by the flag
    // as it stands when the message arrives.
    recording_pass_two_sink_t sink;
    const auto generator = std::make_shared<generator_t>();
    visitor_t visitor(sink, nullptr, generator);
    visitor.on_dwelk_tl_new_command(1, thread, 1);
    visitor.on_dwelk_tl_new_closure(2, thread, 5);
    visitor.on_dwelk_tl_new_closure(3, thread, 6);
    generator->new_argument_order = true;
    visitor.on_dwelk_tl_ret_closure_command(4, thread, 5, 1);
    visitor.on_dwelk_tl_ret_command_closure(5, thread, 1, 6);
    generator->new_argument_order = false;
    visitor.on_dwelk_tl_ret_command_closure(6, thread, 1, 6);
    EXPECT_EQ(generator->model().closures.at(5)->command, generator->model().commands.at(1));
    EXPECT_EQ(generator->model().closures.at(6)->command, generator->model().commands.at(1));
}

/// Every context, atom and job-slot message once, in an order the activity model accepts: a
/// kernel atom of context nr 1 runs on job slot 0 and is attributed to the user-space atom of
/// the same numbers; then everything is released and deleted.
void send_activity(ds::wunex::i_message_visitor_t& v)
{
    v.on_kvorn_tl_new_ctx(10, 0xC1, 1);
    v.on_kvorn_tl_new_lpu(11, 0xF0, 0x10, 0);
    v.on_kvorn_tl_new_atom(12, 0xA1, 5);
    v.on_kvorn_tl_ret_atom_ctx(13, 0xA1, 0xC1);
    v.on_dwelk_tl_new_ctx(14, thread, 0xD1);
    v.on_dwelk_tl_attrib_ctx_ctx_nr(15, 0xD1, 1);
    v.on_dwelk_tl_new_atom(16, 0xDA, 5);
    v.on_dwelk_tl_ret_atom_ctx(17, 0xDA, 0xD1);
    v.on_kvorn_tl_ret_atom_lpu(18, 0xA1, 0x10, "ctx_nr,atom_nr");
    v.on_kvorn_tl_nret_atom_lpu(19, 0xA1, 0x10);
    v.on_kvorn_tl_nret_atom_ctx(20, 0xA1, 0xC1);
    v.on_dwelk_tl_nret_atom_ctx(21, 0xDA, 0xD1);
    v.on_dwelk_tl_del_atom(22, 0xDA);
    v.on_kvorn_tl_del_atom(23, 0xA1);
    v.on_dwelk_tl_del_ctx(24, 0xD1);
    v.on_kvorn_tl_del_ctx(25, 0xC1);
}

TEST(message_visitor, job_slot_messages_reach_the_activity_parser_as_their_events)
{
    const testing::gpu_capture_properties_t capture;
    recording_pass_two_sink_t sink;
    const auto parser = std::make_shared<parser_t>(sink, 4242, capture.properties);
    parser->processor().set_dwelk_seen();
    parser->processor().set_kvorn_seen();
    visitor_t visitor(sink, parser, std::make_shared<generator_t>());
    send_activity(visitor);
    parser->flush();
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "activity_switch 18 core=- task=4242 counter=capture:100 slot=1 activity=0",
                              "activity_switch 19 core=- task=- counter=capture:100 slot=0 activity=0",
                          }));

    // A stop on a job slot the kernel never announced reaches the model, which rejects it.
    EXPECT_EQ(test::assertion_text([&] { visitor.on_kvorn_tl_nret_atom_lpu(30, 0xA2, 0x11); parser->flush(); }),
              "Unknown kvorn job slot 17 referenced");
}

TEST(message_visitor, without_activity_parser_job_slot_messages_are_ignored)
{
    recording_pass_two_sink_t sink;
    const auto generator = std::make_shared<generator_t>();
    visitor_t visitor(sink, nullptr, generator);
    send_activity(visitor);
    visitor.on_kvorn_tl_nret_atom_lpu(30, 0xA2, 0x11);
    visitor.on_dwelk_tl_del_ctx(31, 0xD9);
    EXPECT_EQ(sink.lines, std::vector<std::string>{});
    EXPECT_TRUE(generator->model().contexts.empty());
}

TEST(message_visitor, after_the_merge_gave_up_job_slot_events_are_dropped)
{
    const testing::gpu_capture_properties_t capture;
    recording_pass_two_sink_t sink;
    const auto parser = std::make_shared<parser_t>(sink, 4242, capture.properties);
    parser->processor().set_kvorn_seen();
    visitor_t visitor(sink, parser, std::make_shared<generator_t>());
    for (std::uint64_t i = 0; i < 18; ++i) {
        visitor.on_kvorn_tl_new_ctx(100 + i, 0xC00 + i, i);
    }
    ASSERT_TRUE(parser->processor().gave_up());
    // Each further event is made and dropped at once, whatever it names.
    send_activity(visitor);
    visitor.on_kvorn_tl_nret_atom_lpu(200, 0xA2, 0x11);
    parser->flush();
    EXPECT_EQ(sink.lines, std::vector<std::string>{});
}

TEST(message_visitor, a_visitor_needs_a_generator)
{
    recording_pass_two_sink_t sink;
    EXPECT_EQ(test::assertion_text([&] { visitor_t visitor(sink, nullptr, nullptr); }), "generator_ != nullptr");
}

}
}
