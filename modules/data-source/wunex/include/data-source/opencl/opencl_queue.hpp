#pragma once

#include "data-source/opencl/cam_uid_allocator.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::ds::opencl {

struct opencl_device_t;

/// An OpenCL context of the profiled process; its track parents the tracks of its devices.
struct opencl_context_t {
    opencl_context_t(std::uint64_t context_id, cam_uid_allocator_t& uids)
        : id(context_id), uid(uids.next_track_uid()), allocator(&uids)
    {
    }

    std::uint64_t id;
    cam_track_uid_t uid;
    /// The model's allocator, for the track uids of devices created later.
    cam_uid_allocator_t* allocator;
    /// Devices by name; each context has its own, even when two contexts name the same device.
    std::map<std::string, std::shared_ptr<opencl_device_t>, std::less<>> devices;
};

/// A device as one context sees it.
struct opencl_device_t {
    opencl_context_t* context = nullptr;
    std::string name;
    /// Queue id to its number on this device, in the order the queues were bound.
    std::unordered_map<std::uint64_t, std::uint64_t> queues;
    cam_track_uid_t uid = cam_track_uid_t::invalid;
};

/// A command queue with the tracks its jobs go to.
class opencl_queue_t {
public:
    /// Draws the queue's five track uids in the order of the members below.
    opencl_queue_t(std::uint64_t queue_id, cam_uid_allocator_t& uids);

    /// Binds the queue to the device of that name in the context, creating the device when the
    /// context has none of that name. A queue is bound once: later calls change nothing. An empty
    /// context is the assertion failure "ctx != nullptr".
    void bind_device(const std::shared_ptr<opencl_context_t>& ctx, std::string_view device_name);

    std::uint64_t id;
    std::shared_ptr<opencl_context_t> context;
    std::shared_ptr<opencl_device_t> device;
    /// The device name: kept here when it arrives before the context, copied from the device once
    /// bound.
    std::string name;
    cam_track_uid_t job_chain_track;
    cam_track_uid_t execution_track;
    cam_track_uid_t memory_track;
    cam_track_uid_t queue_track;
    cam_track_uid_t sync_track;
};

}
