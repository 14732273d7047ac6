#pragma once

#include "data-source/opencl/cam_uid_allocator.hpp"
#include "data-source/opencl/opencl_closure.hpp"
#include "data-source/opencl/opencl_command.hpp"
#include "data-source/opencl/opencl_queue.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::ds::opencl {

/// The OpenCL objects of one machine as the driver's messages describe them, keyed by the
/// driver's 64-bit handles. Operations that take an object by id only do nothing for an unknown
/// id; the get-or-create ones insert a new object. Contexts and commands point back at `uids`, so
/// the model stays where it was built.
class opencl_model_t {
public:
    opencl_model_t() = default;
    opencl_model_t(const opencl_model_t&) = delete;
    opencl_model_t& operator=(const opencl_model_t&) = delete;

    /// The queue, created with its five track uids when new.
    std::shared_ptr<opencl_queue_t> get_or_create_queue(std::uint64_t queue_id);
    std::shared_ptr<opencl_closure_t> get_or_create_closure(std::uint64_t closure_id);
    /// The context, created with its track uid when new.
    std::shared_ptr<opencl_context_t> get_or_create_context(std::uint64_t context_id);
    /// The command, created with its job uid when new; a known command is left as it is.
    std::shared_ptr<opencl_command_t> get_or_create_command(std::uint64_t command_id);
    /// The kernel, unnamed when new.
    const std::shared_ptr<opencl_kernel_t>& get_or_create_kernel(std::uint64_t kernel_id);
    /// A non-empty name replaces the kernel's name; the kernel is created when new.
    void set_kernel_name(std::uint64_t kernel_id, std::string_view name);
    /// Names an API entry point; the first name of a value stays.
    void add_api_name(std::uint64_t value, std::string_view name);

    /// Binds the queue to the named device of its context, or keeps the name until a context
    /// arrives; an empty name does nothing.
    void set_queue_device_name(std::uint64_t queue_id, std::string_view device_name);
    /// Binds the queue to the context through the device name it holds; a queue without a name
    /// does not keep the context.
    void set_queue_context(std::uint64_t queue_id, std::uint64_t context_id);

    /// The command becomes a memory command of the queue, queued at ts.
    void set_command_queue(std::uint64_t ts, std::uint64_t command_id, std::uint64_t queue_id);
    /// The command's next API-name record takes the name of the value, when the value is named.
    void set_command_api_name(std::uint64_t command_id, std::uint64_t value);
    /// Binds the kernel to the closure at ts; the closure's command, when it has one, gets the
    /// kernel and becomes an execution command.
    void set_closure_kernel(std::uint64_t ts, std::uint64_t closure_id, std::uint64_t kernel_id);
    /// Binds a known command to the closure; a kernel bound earlier reaches the command now.
    void set_closure_command(std::uint64_t closure_id, std::uint64_t command_id);
    /// An atom or LPU retains the closure: the approximate start of each untimed job is the latest
    /// retain.
    void retain_closure(std::uint64_t ts, std::uint64_t closure_id);
    /// An atom or LPU releases the closure: the approximate end of each untimed job is the
    /// earliest release.
    void release_closure(std::uint64_t ts, std::uint64_t closure_id);
    void remove_closure(std::uint64_t closure_id);

    /// A known command signals the event, which is created when new.
    void add_event_command(std::uint64_t command_id, std::uint64_t event_id);
    /// A known command waits for the commands that signal a known event so far.
    void add_command_dependencies(std::uint64_t event_id, std::uint64_t command_id);
    void remove_event(std::uint64_t event_id);

    cam_uid_allocator_t uids;
    std::unordered_map<std::uint64_t, std::shared_ptr<opencl_closure_t>> closures;
    std::unordered_map<std::uint64_t, std::shared_ptr<opencl_kernel_t>> kernels;
    std::unordered_map<std::uint64_t, std::shared_ptr<opencl_command_t>> commands;
    std::unordered_map<std::uint64_t, std::shared_ptr<opencl_event_t>> events;
    std::unordered_map<std::uint64_t, std::shared_ptr<opencl_queue_t>> queues;
    std::unordered_map<std::uint64_t, std::shared_ptr<opencl_context_t>> contexts;
    /// Names of the host API entry points by their value, as the driver announces them.
    std::map<std::uint64_t, std::string> api_names;
};

}
