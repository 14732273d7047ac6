/*
 * Pure callback interface between the mappers that decode GPU driver messages and the code that
 * gives those messages meaning. Each call delivers one message and returns nothing, so whatever
 * links messages together lives in the implementation. Handles are what connect the calls: a
 * closure, command, queue or context introduced by one call is referred to by the same number in
 * later ones. The timestamp and thread aliases are both plain std::uint64_t, as are the handles,
 * so the compiler accepts arguments in the wrong order and only the parameter order protects a
 * caller.
 */
#pragma once

#include <cstdint>
#include <string>

namespace corvane::ds::wunex {

/// A driver timestamp as the software-trace stream carries it: nanoseconds of clock source 4.
using raw_timestamp_t = std::uint64_t;
/// The driver's thread id, widened to 64 bits whatever its size in the stream.
using pthread_id_t = std::uint64_t;

/// One operation per GPU driver message that the system understands. The message mappers call
/// them with the message's values, found by name; ids are the drivers' 64-bit object handles and
/// strings are moved out of the decoded message.
class i_message_visitor_t {
public:
    virtual ~i_message_visitor_t() = default;

    // api_name is a number here, whereas kernel and device names arrive as text.
    virtual void on_dwelk_tl_attrib_command_api_name(raw_timestamp_t timestamp, pthread_id_t thread_id,
                                                     std::uint64_t command, std::uint64_t api_name) = 0;
    // Carries three times: the message's own, then the start and end that it reports for the
    // closure.
    virtual void on_dwelk_tl_attrib_closure_timestamps(raw_timestamp_t timestamp, pthread_id_t thread_id,
                                                       std::uint64_t closure, raw_timestamp_t timestamp_start,
                                                       raw_timestamp_t timestamp_end) = 0;
    // Keyed by the kernel handle that on_dwelk_tl_ret_closure_kernel also carries, so a closure
    // reaches its name through the kernel.
    virtual void on_dwelk_tl_attrib_kernel_name(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t kernel,
                                                std::string name) = 0;
    // May come before on_dwelk_tl_ret_queue_ctx: opencl_queue_t has a place to keep the name until
    // its context is known.
    virtual void on_dwelk_tl_attrib_queue_device_name(raw_timestamp_t timestamp, pthread_id_t thread_id,
                                                      std::uint64_t queue, std::string device_name) = 0;
    virtual void on_dwelk_tl_attrib_thread_api_name(raw_timestamp_t timestamp, pthread_id_t thread_id,
                                                    std::uint64_t api_name) = 0;
    virtual void on_dwelk_tl_block_queue(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t queue) = 0;
    // Takes the same values in the same order as the constructor of dwelk_ctx_add_nr_t, ctx being
    // the handle and ctx_nr the small number.
    virtual void on_dwelk_tl_attrib_ctx_ctx_nr(raw_timestamp_t timestamp, std::uint64_t ctx, std::uint64_t ctx_nr) = 0;
    virtual void on_dwelk_tl_del_atom(raw_timestamp_t timestamp, std::uint64_t atom) = 0;
    virtual void on_dwelk_tl_del_ctx(raw_timestamp_t timestamp, std::uint64_t ctx) = 0;
    virtual void on_dwelk_tl_new_atom(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t atom_nr) = 0;
    virtual void on_dwelk_tl_ret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx) = 0;
    virtual void on_dwelk_tl_nret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx) = 0;
    virtual void on_dwelk_tl_del_closure(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure) = 0;
    virtual void on_dwelk_tl_del_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command) = 0;
    // There is no matching call for a new event; an event handle first shows up in a call that
    // relates it to a command.
    virtual void on_dwelk_tl_del_event(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t event) = 0;
    virtual void on_dwelk_tl_dep_command_event(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command,
                                               std::uint64_t event) = 0;
    // Same two handle kinds as on_dwelk_tl_dep_command_event but in the opposite order; in both,
    // the parameters follow the order in the name.
    virtual void on_dwelk_tl_dep_event_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t event,
                                               std::uint64_t command) = 0;
    virtual void on_dwelk_tl_dep_thread_queue(raw_timestamp_t timestamp, pthread_id_t thread_id,
                                              std::uint64_t queue) = 0;
    // The one call without a timestamp, so it cannot be placed in time among the others.
    virtual void on_dwelk_tl_enum(std::string enum_name, std::uint64_t enum_value) = 0;
    // Kernel driver calls carry no thread id, which is why paskel_processor_t charges jobs to one
    // thread given for the whole stream. Its tables also keep kernel handles apart from user-space
    // ones, so equal atom values in the two families do not mean the same atom.
    virtual void on_kvorn_tl_del_atom(raw_timestamp_t timestamp, std::uint64_t atom) = 0;
    virtual void on_kvorn_tl_del_ctx(raw_timestamp_t timestamp, std::uint64_t ctx) = 0;
    virtual void on_kvorn_tl_new_atom(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t atom_nr) = 0;
    // The number comes with the creation, unlike a user-space context, which gets it from
    // on_dwelk_tl_attrib_ctx_ctx_nr.
    virtual void on_kvorn_tl_new_ctx(raw_timestamp_t timestamp, std::uint64_t ctx, std::uint64_t ctx_nr) = 0;
    // lpu_fn comes before the handle and has no counterpart in kvorn_new_lpu_t, which takes just
    // lpu and lpu_nr after the timestamp.
    virtual void on_kvorn_tl_new_lpu(raw_timestamp_t timestamp, std::uint64_t lpu_fn, std::uint64_t lpu,
                                     std::uint64_t lpu_nr) = 0;
    virtual void on_kvorn_tl_ret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx) = 0;
    virtual void on_kvorn_tl_ret_atom_lpu(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t lpu,
                                          std::string attrib_match_list) = 0;
    virtual void on_kvorn_tl_nret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx) = 0;
    virtual void on_kvorn_tl_nret_atom_lpu(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t lpu) = 0;
    virtual void on_dwelk_tl_new_closure(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure) = 0;
    virtual void on_dwelk_tl_new_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command) = 0;
    virtual void on_dwelk_tl_new_ctx(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t ctx) = 0;
    virtual void on_dwelk_tl_new_queue(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t queue) = 0;
    // The atom comes before the closure here, the reverse of both the name and
    // on_dwelk_tl_ret_closure_atom; copying the argument order from that call would compile and
    // swap the handles.
    virtual void on_dwelk_tl_nret_closure_atom(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t atom,
                                               std::uint64_t closure) = 0;
    virtual void on_dwelk_tl_nret_closure_lpu(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                              std::uint64_t lpu) = 0;
    virtual void on_dwelk_tl_ret_closure_atom(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                              std::uint64_t atom) = 0;
    virtual void on_dwelk_tl_ret_closure_command(raw_timestamp_t timestamp, pthread_id_t thread_id,
                                                 std::uint64_t closure, std::uint64_t command) = 0;
    // No call in this interface ends this link, whereas closure links to atoms and job slots have
    // nret counterparts.
    virtual void on_dwelk_tl_ret_closure_kernel(raw_timestamp_t timestamp, pthread_id_t thread_id,
                                                std::uint64_t closure, std::uint64_t kernel) = 0;
    virtual void on_dwelk_tl_ret_closure_lpu(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                             std::uint64_t lpu) = 0;
    // Command first, then closure; on_dwelk_tl_ret_closure_command passes the same kinds the other
    // way round.
    virtual void on_dwelk_tl_ret_command_closure(raw_timestamp_t timestamp, pthread_id_t thread_id,
                                                 std::uint64_t command, std::uint64_t closure) = 0;
    virtual void on_dwelk_tl_ret_command_queue(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command,
                                               std::uint64_t queue) = 0;
    virtual void on_dwelk_tl_ret_event_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t event,
                                               std::uint64_t command) = 0;
    // Last step of the chain from work to context: a command names its queue in
    // on_dwelk_tl_ret_command_queue, and the queue names its context here.
    virtual void on_dwelk_tl_ret_queue_ctx(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t queue,
                                           std::uint64_t ctx) = 0;
};

}
