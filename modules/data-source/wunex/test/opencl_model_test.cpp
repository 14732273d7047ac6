/*
 * Drives a fresh opencl_model_t in each test through its setters and checks the records they leave
 * behind. The calls name objects by numeric id, and the tests vary the order of arrival, because
 * some links take effect only once their other half is known. Queues reach a device through a
 * context plus a device name, while closures carry kernels, retains and releases to their command.
 * A command collects jobs that kernels, API names and timestamps fill. Expected uids follow
 * creation order within one model, so an extra creating call ahead of an expectation shifts its
 * number.
 */
#include "data-source/opencl/opencl_model.hpp"

#include "test_support/assertion_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::ds::opencl {
namespace {

using command_type = opencl_command_t::command_type;

// The values differ from each other so that an id passed in the wrong position matches no object.
constexpr std::uint64_t command_id = 0xc0;
constexpr std::uint64_t closure_id = 0xc1;
constexpr std::uint64_t kernel_id = 0xc2;
constexpr std::uint64_t queue_id = 0xc3;
constexpr std::uint64_t context_id = 0xc4;
constexpr std::uint64_t event_id = 0xc5;

TEST(opencl_model, objects_draw_their_track_uids_as_they_are_created)
{
    opencl_model_t model;
    const auto queue = model.get_or_create_queue(queue_id);
    // One queue draws five consecutive track uids, and in a new model the first of them is 2. The
    // order of these checks is the order of drawing.
    EXPECT_EQ(queue->job_chain_track, cam_track_uid_t{2});
    EXPECT_EQ(queue->execution_track, cam_track_uid_t{3});
    EXPECT_EQ(queue->memory_track, cam_track_uid_t{4});
    EXPECT_EQ(queue->queue_track, cam_track_uid_t{5});
    EXPECT_EQ(queue->sync_track, cam_track_uid_t{6});
    // Asking again returns the same object and draws nothing; otherwise the context below could
    // not get uid 7.
    EXPECT_EQ(model.get_or_create_queue(queue_id), queue);

    const auto context = model.get_or_create_context(context_id);
    EXPECT_EQ(context->uid, cam_track_uid_t{7});
    model.set_queue_device_name(queue_id, "gpu");
    EXPECT_EQ(queue->context, nullptr) << "the name arrived before the context and is only kept";
    EXPECT_EQ(queue->name, "gpu");
    // With the name already kept, the context completes the pair and the device is created here.
    // It takes track uid 8, right after the context's 7.
    model.set_queue_context(queue_id, context_id);
    ASSERT_NE(queue->device, nullptr);
    EXPECT_EQ(queue->context, context);
    EXPECT_EQ(queue->device->uid, cam_track_uid_t{8});
    EXPECT_EQ(queue->device->context, context.get());

    const auto command = model.get_or_create_command(command_id);
    // Job uids count separately from track uids: eight tracks exist by now, yet the first command
    // gets 1.
    EXPECT_EQ(command->uid, cam_job_uid_t{1});
    command->queue_time = 9;
    EXPECT_EQ(model.get_or_create_command(command_id)->queue_time, 9u) << "a known command is left as it is";
}

TEST(opencl_model, queues_of_a_device_are_numbered_in_binding_order_and_bound_once)
{
    opencl_model_t model;
    // Queue 1 sees its context before it has a name. This must neither use up a queue number nor
    // block the binding made in the loop.
    model.set_queue_context(1, context_id);
    for (const std::uint64_t id : {1, 2}) {
        model.set_queue_device_name(id, "gpu");
        model.set_queue_context(id, context_id);
    }
    const auto device = model.queues.at(1)->device;
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(model.queues.at(2)->device, device);
    // device->queues maps a queue id to its zero-based number on the device, so queue 1 gets 0 and
    // queue 2 gets 1.
    EXPECT_EQ(device->queues.at(1), 0u);
    EXPECT_EQ(device->queues.at(2), 1u);

    // A bound queue ignores later names and contexts.
    model.set_queue_device_name(1, "other");
    model.set_queue_context(1, context_id + 1);
    // Calling bind_device directly bypasses the model's setters, so the queue itself has to refuse
    // a second binding. The sizes checked below would otherwise grow.
    model.queues.at(1)->bind_device(model.get_or_create_context(context_id), "gpu");
    EXPECT_EQ(model.queues.at(1)->device, device);
    EXPECT_EQ(model.queues.at(1)->name, "gpu");
    EXPECT_EQ(model.queues.at(1)->context->id, context_id);
    EXPECT_EQ(device->queues.size(), 2u);
    EXPECT_EQ(model.contexts.at(context_id)->devices.size(), 1u);
}

TEST(opencl_model, contexts_naming_the_same_device_hold_distinct_devices)
{
    opencl_model_t model;
    for (const std::uint64_t id : {1, 2}) {
        model.set_queue_device_name(id, "gpu");
        // Queue 1 goes to context 0xc5 and queue 2 to 0xc6. A device name identifies a device only
        // within its context, so "gpu" stands for two devices here.
        model.set_queue_context(id, context_id + id);
    }
    const auto first = model.queues.at(1)->device;
    const auto second = model.queues.at(2)->device;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_NE(first->uid, second->uid);
    EXPECT_EQ(second->name, "gpu");
    EXPECT_EQ(second->queues.at(2), 0u) << "each device numbers its own queues";
}

TEST(opencl_model, a_context_for_a_queue_without_name_is_not_kept)
{
    opencl_model_t model;
    // An empty name counts as no name, so the context call that follows cannot bind. The later
    // name does not bind either, because the queue has not remembered which context it was
    // offered; that context would have to be sent again.
    model.set_queue_device_name(queue_id, "");
    model.set_queue_context(queue_id, context_id);
    model.set_queue_device_name(queue_id, "gpu");
    const auto& queue = *model.queues.at(queue_id);
    EXPECT_EQ(queue.context, nullptr);
    EXPECT_EQ(queue.device, nullptr);
    EXPECT_EQ(queue.name, "gpu");
    EXPECT_TRUE(model.contexts.contains(context_id)) << "the context itself is still known";
}

TEST(opencl_model, a_kernel_bound_before_the_command_reaches_it_with_the_binding_time)
{
    opencl_model_t model;
    const auto command = model.get_or_create_command(command_id);
    model.set_command_queue(4, command_id, queue_id);
    // A command starts out as memory work and becomes execution once a kernel reaches it, as
    // checked further down.
    EXPECT_EQ(command->type, command_type::memory);
    model.set_kernel_name(kernel_id, "vector_add");
    // An empty name does not overwrite the known one: the job below is still called "vector_add".
    model.set_kernel_name(kernel_id, "");
    // The closure has no command yet, so it keeps both the kernel and the time 7 until one is set.
    model.set_closure_kernel(7, closure_id, kernel_id);
    EXPECT_TRUE(command->jobs.empty());
    // This call carries no time of its own. The job therefore gets the closure's kept kernel time
    // 7 as host_time, not the queue time 4 of the command.
    model.set_closure_command(closure_id, command_id);

    ASSERT_EQ(command->jobs.size(), 1u);
    EXPECT_EQ(command->jobs[0].host_time, 7u);
    EXPECT_EQ(command->jobs[0].name, "vector_add");
    // Jobs share the uid counter with commands: the command took 1, so its first job gets 2.
    EXPECT_EQ(command->jobs[0].uid, cam_job_uid_t{2});
    EXPECT_EQ(command->type, command_type::execution);
    EXPECT_EQ(command->queue_time, 4u);
    EXPECT_EQ(model.closures.at(closure_id)->kernel_time, 7u);

    // A kernel bound to a closure that has its command reaches the command at once.
    model.set_closure_kernel(9, closure_id, kernel_id + 1);
    ASSERT_EQ(command->jobs.size(), 2u);
    EXPECT_EQ(command->jobs[1].host_time, 9u);
    EXPECT_FALSE(command->jobs[1].name.has_value()) << "the new kernel has no name";
}

TEST(opencl_model, absent_ids_change_nothing)
{
    opencl_model_t model;
    // None of these ids exists in the new model. The setters look them up without creating them,
    // so even the queue named in set_command_queue stays unknown.
    model.set_closure_command(closure_id, command_id);
    model.set_command_queue(1, command_id, queue_id);
    model.add_event_command(command_id, event_id);
    model.set_command_api_name(command_id, 5);
    model.retain_closure(1, closure_id);
    model.release_closure(1, closure_id);
    model.remove_closure(closure_id);
    model.remove_event(event_id);
    EXPECT_TRUE(model.closures.empty());
    EXPECT_TRUE(model.commands.empty());
    EXPECT_TRUE(model.events.empty());
    EXPECT_TRUE(model.queues.empty());

    // A closure without command ignores retains and releases.
    model.get_or_create_closure(closure_id);
    model.retain_closure(1, closure_id);
    EXPECT_EQ(model.closures.at(closure_id)->command, nullptr);
}

TEST(opencl_model, each_kind_of_information_fills_the_records_through_its_own_cursor)
{
    opencl_model_t model;
    const auto command = model.get_or_create_command(command_id);
    model.add_api_name(3, "clEnqueueNDRangeKernel");
    // The first name for a value wins, so a repeated announcement has no effect.
    model.add_api_name(3, "ignored");
    EXPECT_EQ(model.api_names.at(3), "clEnqueueNDRangeKernel");

    model.set_kernel_name(kernel_id, "first");
    model.set_kernel_name(kernel_id + 1, "second");
    // Two closures feed the same command, each with its own kernel, so the kernel cursor advances
    // from 0 to 2 and leaves two jobs.
    for (std::uint64_t i = 0; i < 2; ++i) {
        model.set_closure_kernel(10 + i, closure_id + i, kernel_id + i);
        model.set_closure_command(closure_id + i, command_id);
    }
    ASSERT_EQ(command->jobs.size(), 2u);
    EXPECT_EQ(command->next_kernel_job, 2u);

    model.set_command_api_name(command_id, 4); // unnamed value: nothing
    EXPECT_EQ(command->next_api_name_job, 0u);
    // The first two calls step over jobs 0 and 1, which already have kernel names. The third finds
    // no job at index 2 and appends one.
    for (int i = 0; i < 3; ++i) {
        model.set_command_api_name(command_id, 3);
    }
    ASSERT_EQ(command->jobs.size(), 3u) << "the third API name appends a record";
    EXPECT_EQ(command->jobs[0].name, "first") << "a kernel name is not replaced by an API name";
    EXPECT_EQ(command->jobs[2].name, "clEnqueueNDRangeKernel");
    // Uid 1 went to the command and 2 and 3 to the kernel jobs, which leaves 4 for the appended
    // one. It has no host time because no kernel was bound to it.
    EXPECT_EQ(command->jobs[2].uid, cam_job_uid_t{4});
    EXPECT_FALSE(command->jobs[2].host_time.has_value());

    // The end 10 lies before the start 20, so job 0 stays untimed. The cursor still advances,
    // which keeps the next pair aligned with job 1.
    command->set_job_times(20, 10);
    EXPECT_EQ(command->next_timestamps_job, 1u) << "a pair with end before start still moves on";
    EXPECT_FALSE(command->jobs[0].has_profiling_times);
    EXPECT_EQ(command->jobs[0].start, 0u);
    // Equal start and end are accepted as a valid, zero-length pair.
    command->set_job_times(30, 30);
    EXPECT_TRUE(command->jobs[1].has_profiling_times);
    EXPECT_EQ(command->jobs[1].start, 30u);
    EXPECT_EQ(command->jobs[1].end, 30u);
    // Jobs 0 and 2 still lack times, and a single untimed job is enough for false.
    EXPECT_FALSE(command->has_all_profiling_times());
}

TEST(opencl_model, retains_keep_the_latest_start_and_releases_the_earliest_end_of_untimed_jobs)
{
    opencl_model_t model;
    const auto command = model.get_or_create_command(command_id);
    model.set_command_queue(1, command_id, queue_id);
    // The closure was not created beforehand. A known command is enough for this call to create
    // it, whereas with an unknown command it creates nothing.
    model.set_closure_command(closure_id, command_id);
    model.retain_closure(5, closure_id);
    EXPECT_EQ(command->type, command_type::execution) << "also without records";

    // There is no job yet, so the times create job 0. The API name cursor also starts at 0, which
    // makes "timed" land on that job and "untimed" append job 1.
    command->set_job_times(100, 200);
    command->set_api_name("timed");
    command->set_api_name("untimed");
    ASSERT_EQ(command->jobs.size(), 2u);
    // On job 1 the start moves to 30 and the later call with 20 leaves it there. The releases work
    // the other way round: 40 replaces 50, and 45 changes nothing.
    for (const std::uint64_t ts : {10, 30, 20}) {
        model.retain_closure(ts, closure_id);
    }
    for (const std::uint64_t ts : {50, 40, 45}) {
        model.release_closure(ts, closure_id);
    }
    // Job 0 has profiling times, so retains and releases must not touch it.
    EXPECT_EQ(command->jobs[0].start, 100u);
    EXPECT_EQ(command->jobs[0].end, 200u);
    EXPECT_EQ(command->jobs[1].start, 30u);
    EXPECT_EQ(command->jobs[1].end, 40u);
}

TEST(opencl_model, dependencies_are_the_signalling_commands_known_at_the_time)
{
    opencl_model_t model;
    const auto waiting = model.get_or_create_command(1);
    model.add_command_dependencies(event_id, 1);
    EXPECT_TRUE(model.events.empty()) << "an unknown event is not created";

    // The returned pointer is deliberately not stored: a local owner would keep command 2 alive
    // and defeat the final check of this test.
    model.get_or_create_command(2);
    model.add_event_command(2, event_id);
    model.add_event_command(2, event_id);
    // The event's list is copied as it stands, here command 2 twice. Command 3 joins the event
    // afterwards and so does not become a dependency.
    model.add_command_dependencies(event_id, 1);
    model.get_or_create_command(3);
    model.add_event_command(3, event_id);
    ASSERT_EQ(waiting->dependencies.size(), 2u) << "repeats kept, later signallers not added";
    EXPECT_EQ(waiting->dependencies[0].lock()->id, 2u);

    // A command gone from the map lives while the event lists it; dependencies do not hold it.
    model.commands.erase(2);
    EXPECT_NE(waiting->dependencies[0].lock(), nullptr);
    // The event was the last owner of command 2, so removing it makes the weak dependency expire.
    model.remove_event(event_id);
    EXPECT_EQ(waiting->dependencies[0].lock(), nullptr);
}

TEST(opencl_model, empty_contexts_and_kernels_are_assertions)
{
    opencl_model_t model;
    const auto queue = model.get_or_create_queue(queue_id);
    const auto command = model.get_or_create_command(command_id);
    // The comparison is with the text of the failed condition, so rewording an assertion in the
    // model also breaks this test.
    EXPECT_EQ(corvane::test::assertion_text([&] { queue->bind_device(nullptr, "gpu"); }), "ctx != nullptr");
    EXPECT_EQ(corvane::test::assertion_text([&] { command->add_kernel(1, nullptr); }), "kernel != nullptr");
    // The null check comes before any job is appended, so a failed call leaves the command
    // unchanged.
    EXPECT_TRUE(command->jobs.empty());
}

}
}
