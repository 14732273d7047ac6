/*
 * Builds a graph of queues, contexts, commands, kernels, closures and events from single messages
 * keyed by id. Queues, contexts, kernels and closures are created on demand by the methods that
 * link or name them. Commands are created only by get_or_create_command; the other methods ignore
 * a command id they do not know. A closure links a kernel to a command, and whichever of the two
 * links arrives second passes the kernel on to the command.
 */
#include "data-source/opencl/opencl_model.hpp"

namespace corvane::ds::opencl {
namespace {

// Returns null for an unknown id and, unlike find_or_create, leaves the map unchanged.
template <class Object>
std::shared_ptr<Object> find(const std::unordered_map<std::uint64_t, std::shared_ptr<Object>>& objects,
                             std::uint64_t id)
{
    const auto found = objects.find(id);
    return found == objects.end() ? nullptr : found->second;
}

/// The object of the id, made by make when the id is new.
template <class Object, class Make>
const std::shared_ptr<Object>& find_or_create(std::unordered_map<std::uint64_t, std::shared_ptr<Object>>& objects,
                                              std::uint64_t id, Make make)
{
    // operator[] inserts a null pointer first. Should make throw, that null entry stays, and the
    // next call treats it as new. The returned reference survives rehashing but not the erasing of
    // its id.
    auto& object = objects[id];
    if (!object) {
        object = make();
    }
    return object;
}

template <class Object>
std::shared_ptr<Object> make_with_id(std::uint64_t id)
{
    auto object = std::make_shared<Object>();
    object->id = id;
    return object;
}

// Shared by both link orders of a closure; the execution type replaces the memory type that
// set_command_queue gave.
void apply_kernel(opencl_command_t& command, std::uint64_t host_time, const std::shared_ptr<opencl_kernel_t>& kernel)
{
    command.add_kernel(host_time, kernel);
    command.type = opencl_command_t::command_type::execution;
}

}

std::shared_ptr<opencl_queue_t> opencl_model_t::get_or_create_queue(std::uint64_t queue_id)
{
    return find_or_create(queues, queue_id, [&] { return std::make_shared<opencl_queue_t>(queue_id, uids); });
}

std::shared_ptr<opencl_closure_t> opencl_model_t::get_or_create_closure(std::uint64_t closure_id)
{
    return find_or_create(closures, closure_id,
                          [&] { return make_with_id<opencl_closure_t>(closure_id); });
}

std::shared_ptr<opencl_context_t> opencl_model_t::get_or_create_context(std::uint64_t context_id)
{
    return find_or_create(contexts, context_id,
                          [&] { return std::make_shared<opencl_context_t>(context_id, uids); });
}

std::shared_ptr<opencl_command_t> opencl_model_t::get_or_create_command(std::uint64_t command_id)
{
    return find_or_create(commands, command_id,
                          [&] { return std::make_shared<opencl_command_t>(command_id, uids); });
}

const std::shared_ptr<opencl_kernel_t>& opencl_model_t::get_or_create_kernel(std::uint64_t kernel_id)
{
    return find_or_create(kernels, kernel_id,
                          [&] { return make_with_id<opencl_kernel_t>(kernel_id); });
}

void opencl_model_t::set_kernel_name(std::uint64_t kernel_id, std::string_view name)
{
    // An empty name still creates the kernel, but a name it already has is kept.
    const auto& kernel = get_or_create_kernel(kernel_id);
    if (!name.empty()) {
        kernel->name = std::string(name);
    }
}

void opencl_model_t::add_api_name(std::uint64_t value, std::string_view name)
{
    // The first name for a value wins; try_emplace ignores later ones.
    api_names.try_emplace(value, name);
}

void opencl_model_t::set_queue_device_name(std::uint64_t queue_id, std::string_view device_name)
{
    if (device_name.empty()) {
        return;
    }
    const auto queue = get_or_create_queue(queue_id);
    if (queue->context) {
        queue->bind_device(queue->context, device_name);
    } else if (!queue->device) {
        // Without a context no device can be bound yet, so the name waits here for
        // set_queue_context.
        queue->name = std::string(device_name);
    }
}

void opencl_model_t::set_queue_context(std::uint64_t queue_id, std::uint64_t context_id)
{
    const auto context = get_or_create_context(context_id);
    const auto queue = get_or_create_queue(queue_id);
    if (!queue->name.empty()) {
        queue->bind_device(context, queue->name);
    }
}

void opencl_model_t::set_command_queue(std::uint64_t ts, std::uint64_t command_id, std::uint64_t queue_id)
{
    const auto command = find(commands, command_id);
    if (!command) {
        return;
    }
    // A command counts as memory work until a kernel or a retained closure marks it as execution.
    command->type = opencl_command_t::command_type::memory;
    command->queue = get_or_create_queue(queue_id);
    command->queue_time = ts;
}

void opencl_model_t::set_command_api_name(std::uint64_t command_id, std::uint64_t value)
{
    const auto name = api_names.find(value);
    if (name == api_names.end()) {
        return;
    }
    if (const auto command = find(commands, command_id)) {
        command->set_api_name(name->second);
    }
}

void opencl_model_t::set_closure_kernel(std::uint64_t ts, std::uint64_t closure_id, std::uint64_t kernel_id)
{
    const auto kernel = get_or_create_kernel(kernel_id);
    const auto closure = get_or_create_closure(closure_id);
    closure->kernel = kernel;
    // Kept for set_closure_command: a kernel linked at 100 is recorded with host time 100 even if
    // the command link comes later.
    closure->kernel_time = ts;
    if (closure->command) {
        apply_kernel(*closure->command, ts, kernel);
    }
}

void opencl_model_t::set_closure_command(std::uint64_t closure_id, std::uint64_t command_id)
{
    // Looked up before the closure, so an unknown command does not cause a closure to be created.
    const auto command = find(commands, command_id);
    if (!command) {
        return;
    }
    const auto closure = get_or_create_closure(closure_id);
    closure->command = command;
    if (closure->kernel) {
        apply_kernel(*command, closure->kernel_time, closure->kernel);
    }
}

void opencl_model_t::retain_closure(std::uint64_t ts, std::uint64_t closure_id)
{
    const auto closure = find(closures, closure_id);
    if (!closure || !closure->command) {
        return;
    }
    auto& command = *closure->command;
    for (auto& record : command.jobs) {
        // Zero means not set yet. Retains at 50 and 80 leave a start of 80, the latest; profiled
        // times are left alone.
        if (!record.has_profiling_times && (record.start == 0 || ts > record.start)) {
            record.start = ts;
        }
    }
    command.type = opencl_command_t::command_type::execution;
}

void opencl_model_t::release_closure(std::uint64_t ts, std::uint64_t closure_id)
{
    const auto closure = find(closures, closure_id);
    if (!closure || !closure->command) {
        return;
    }
    for (auto& record : closure->command->jobs) {
        // Mirrors retain_closure but keeps the earliest time: releases at 120 and 90 leave an end
        // of 90.
        if (!record.has_profiling_times && (record.end == 0 || ts < record.end)) {
            record.end = ts;
        }
    }
}

void opencl_model_t::remove_closure(std::uint64_t closure_id)
{
    // Only the map entry goes; the command keeps the jobs collected through this closure.
    closures.erase(closure_id);
}

void opencl_model_t::add_event_command(std::uint64_t command_id, std::uint64_t event_id)
{
    const auto command = find(commands, command_id);
    if (!command) {
        return;
    }
    const auto& event =
        find_or_create(events, event_id, [&] { return make_with_id<opencl_event_t>(event_id); });
    event->commands.push_back(command);
}

void opencl_model_t::add_command_dependencies(std::uint64_t event_id, std::uint64_t command_id)
{
    const auto command = find(commands, command_id);
    const auto event = find(events, event_id);
    if (!command || !event) {
        return;
    }
    // Copies the commands the event has now: ones added to it later are not picked up, and a
    // repeated call appends the same ones again.
    command->dependencies.insert(command->dependencies.end(), event->commands.begin(), event->commands.end());
}

void opencl_model_t::remove_event(std::uint64_t event_id)
{
    // Dependencies already copied from the event stay with their commands.
    events.erase(event_id);
}

}
