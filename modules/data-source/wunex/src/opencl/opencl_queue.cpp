/*
 * Gives a queue its tracks and ties it, once, to a named device that queues of the same context
 * share.
 */
#include "data-source/opencl/opencl_queue.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::ds::opencl {

opencl_queue_t::opencl_queue_t(std::uint64_t queue_id, cam_uid_allocator_t& uids)
    : id(queue_id),
      job_chain_track(uids.next_track_uid()),
      execution_track(uids.next_track_uid()),
      memory_track(uids.next_track_uid()),
      queue_track(uids.next_track_uid()),
      sync_track(uids.next_track_uid())
{
}

void opencl_queue_t::bind_device(const std::shared_ptr<opencl_context_t>& ctx, std::string_view device_name)
{
    CORVANE_CHECK(ctx != nullptr);
    // The first binding is final: later calls change neither the device nor the context.
    if (device) {
        return;
    }
    context = ctx;
    // The name may be this queue's own: it is read up to the point where the queue's name is set.
    auto found = ctx->devices.find(device_name);
    if (found == ctx->devices.end()) {
        auto created = std::make_shared<opencl_device_t>();
        // A plain pointer back, since the context owns the device through its devices map and
        // shared ownership would form a cycle.
        created->context = ctx.get();
        created->name = std::string(device_name);
        created->uid = ctx->allocator->next_track_uid();
        found = ctx->devices.emplace(created->name, std::move(created)).first;
    }
    device = found->second;
    name = device->name;
    // Taken before the insertion, so numbers start at 0 and the third queue gets 2; try_emplace
    // keeps a number already given.
    const auto queue_number = static_cast<std::uint64_t>(device->queues.size());
    device->queues.try_emplace(id, queue_number);
}

}
