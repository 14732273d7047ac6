/*
 * Turns decoded timeline messages into three kinds of work: updates of the OpenCL model, calls to
 * the generator that may emit jobs into the sink, and events pushed to the activity parser. The
 * generator is mandatory, while the parser may be null, in which case the pushed events are
 * dropped and the OpenCL side carries on. Several messages linking commands, events and closures
 * mean different things under the two argument conventions, so their handlers consult the
 * generator's new_argument_order before touching the model.
 */
#include "zqcformat/external/message_visitor.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/wunex/detail/paskel_event.hpp"

#include <utility>

namespace corvane::zqcformat::external {

template <class Sink>
message_visitor_t<Sink>::message_visitor_t(Sink& sink, activity_parser_ptr activity_parser, generator_ptr generator)
    : sink_(sink), activity_parser_(std::move(activity_parser)), generator_(std::move(generator))
{
    // Tests the member and not the parameter, which is empty after the move.
    CORVANE_CHECK(generator_ != nullptr);
}

// Builds an Event from the given values and hands its ownership to the parser's processor,
// together with the parser itself. Without a parser it returns before anything is allocated. Event
// has to be named by the caller, since it cannot be deduced from the values.
template <class Sink>
template <class Event, class... Values>
void message_visitor_t<Sink>::push_dwelk(Values&&... values)
{
    if (!activity_parser_) {
        return;
    }
    // The pointer is converted to the event interface here, and the result of the push is
    // discarded, so a handler learns nothing of how the event was received.
    std::unique_ptr<ds::wunex::i_paskel_event_t> event = std::make_unique<Event>(std::forward<Values>(values)...);
    (void)activity_parser_->processor().push_dwelk_event(std::move(event), *activity_parser_);
}

// Follows the same steps as push_dwelk but ends in the processor's push_kvorn_event. A handler has
// to use the helper that matches its event family, or the event reaches the wrong entry point.
template <class Sink>
template <class Event, class... Values>
void message_visitor_t<Sink>::push_kvorn(Values&&... values)
{
    if (!activity_parser_) {
        return;
    }
    std::unique_ptr<ds::wunex::i_paskel_event_t> event = std::make_unique<Event>(std::forward<Values>(values)...);
    (void)activity_parser_->processor().push_kvorn_event(std::move(event), *activity_parser_);
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_attrib_command_api_name(raw_timestamp_t, pthread_id_t, std::uint64_t command,
                                                                  std::uint64_t api_name)
{
    model().set_command_api_name(command, api_name);
}

// Uses the two times carried in the message and ignores the time of the message itself. The sink
// is passed along because these times may complete a pending command, which is then emitted at
// once.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_attrib_closure_timestamps(raw_timestamp_t, pthread_id_t,
                                                                    std::uint64_t closure,
                                                                    raw_timestamp_t timestamp_start,
                                                                    raw_timestamp_t timestamp_end)
{
    generator_->set_closure_times(sink_, closure, timestamp_start, timestamp_end);
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_attrib_kernel_name(raw_timestamp_t, pthread_id_t, std::uint64_t kernel,
                                                             std::string name)
{
    model().set_kernel_name(kernel, name);
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_attrib_queue_device_name(raw_timestamp_t, pthread_id_t, std::uint64_t queue,
                                                                   std::string device_name)
{
    model().set_queue_device_name(queue, device_name);
}

// Only stores the call under its thread; a job appears when that thread later blocks on or depends
// on a queue. The generator resolves the number to a name right here, so the name has to be
// registered beforehand.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_attrib_thread_api_name(raw_timestamp_t timestamp, pthread_id_t thread_id,
                                                                 std::uint64_t api_name)
{
    generator_->record_thread_api_call(thread_id, timestamp, api_name);
}

// Emits the API calls stored for this thread onto the queue's sync track and clears them. A thread
// with no stored calls produces nothing.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_block_queue(raw_timestamp_t, pthread_id_t thread_id, std::uint64_t queue)
{
    generator_->emit_queue_jobs(sink_, thread_id, queue);
}

// The dwelk creation message carries no context number, so the number follows in this separate
// event. The kvorn creation message carries both at once.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_attrib_ctx_ctx_nr(raw_timestamp_t timestamp, std::uint64_t ctx,
                                                            std::uint64_t ctx_nr)
{
    push_dwelk<ds::wunex::dwelk_ctx_add_nr_t>(timestamp, ctx, ctx_nr);
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_del_atom(raw_timestamp_t timestamp, std::uint64_t atom)
{
    push_dwelk<ds::wunex::dwelk_del_atom_t>(timestamp, atom);
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_del_ctx(raw_timestamp_t timestamp, std::uint64_t ctx)
{
    push_dwelk<ds::wunex::dwelk_del_ctx_t>(timestamp, ctx);
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_new_atom(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t atom_nr)
{
    push_dwelk<ds::wunex::dwelk_new_atom_t>(timestamp, atom, atom_nr);
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_ret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx)
{
    push_dwelk<ds::wunex::dwelk_ret_atom_ctx_t>(timestamp, atom, ctx);
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_nret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom,
                                                        std::uint64_t ctx)
{
    push_dwelk<ds::wunex::dwelk_nret_atom_ctx_t>(timestamp, atom, ctx);
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_del_closure(raw_timestamp_t, pthread_id_t, std::uint64_t closure)
{
    model().remove_closure(closure);
}

// Deleting a command is what starts its output: the generator takes it out of the model and emits
// its jobs. The timestamp and thread are therefore kept here, the one as a fallback end time, the
// other to choose the host track.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_del_command(raw_timestamp_t timestamp, pthread_id_t thread_id,
                                                      std::uint64_t command)
{
    generator_->release_command(sink_, timestamp, thread_id, command);
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_del_event(raw_timestamp_t, pthread_id_t, std::uint64_t event)
{
    model().remove_event(event);
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_dep_command_event(raw_timestamp_t, pthread_id_t, std::uint64_t command,
                                                            std::uint64_t event)
{
    // The command signals the event in the new convention and waits for it in the old one.
    if (generator_->new_argument_order) {
        model().add_event_command(command, event);
    } else {
        // The identifiers change places between the two calls. For command 5 and event 9, the new
        // convention calls add_event_command(5, 9) and the old one add_command_dependencies(9, 5).
        model().add_command_dependencies(event, command);
    }
}

// Records a wait of the command on the event, under the new convention only. In the old one the
// wait comes from on_dwelk_tl_dep_command_event, and this message is ignored.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_dep_event_command(raw_timestamp_t, pthread_id_t, std::uint64_t event,
                                                            std::uint64_t command)
{
    if (generator_->new_argument_order) {
        model().add_command_dependencies(event, command);
    }
}

// Has the same effect as on_dwelk_tl_block_queue. Emitting takes the stored calls away, so if both
// messages follow the same calls, the first one emits them and the second finds none.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_dep_thread_queue(raw_timestamp_t, pthread_id_t thread_id, std::uint64_t queue)
{
    generator_->emit_queue_jobs(sink_, thread_id, queue);
}

// The message gives the text first, whereas the model takes the number first and the text second.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_enum(std::string enum_name, std::uint64_t enum_value)
{
    model().add_api_name(enum_value, enum_name);
}

template <class Sink>
void message_visitor_t<Sink>::on_kvorn_tl_del_atom(raw_timestamp_t timestamp, std::uint64_t atom)
{
    push_kvorn<ds::wunex::kvorn_del_atom_t>(timestamp, atom);
}

template <class Sink>
void message_visitor_t<Sink>::on_kvorn_tl_del_ctx(raw_timestamp_t timestamp, std::uint64_t ctx)
{
    push_kvorn<ds::wunex::kvorn_del_ctx_t>(timestamp, ctx);
}

template <class Sink>
void message_visitor_t<Sink>::on_kvorn_tl_new_atom(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t atom_nr)
{
    push_kvorn<ds::wunex::kvorn_new_atom_t>(timestamp, atom, atom_nr);
}

template <class Sink>
void message_visitor_t<Sink>::on_kvorn_tl_new_ctx(raw_timestamp_t timestamp, std::uint64_t ctx, std::uint64_t ctx_nr)
{
    push_kvorn<ds::wunex::kvorn_new_ctx_t>(timestamp, ctx, ctx_nr);
}

// The unnamed identifier between the timestamp and the LPU is not forwarded; the event holds only
// the LPU and its number.
template <class Sink>
void message_visitor_t<Sink>::on_kvorn_tl_new_lpu(raw_timestamp_t timestamp, std::uint64_t, std::uint64_t lpu,
                                                  std::uint64_t lpu_nr)
{
    push_kvorn<ds::wunex::kvorn_new_lpu_t>(timestamp, lpu, lpu_nr);
}

template <class Sink>
void message_visitor_t<Sink>::on_kvorn_tl_ret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx)
{
    push_kvorn<ds::wunex::kvorn_ret_atom_ctx_t>(timestamp, atom, ctx);
}

template <class Sink>
void message_visitor_t<Sink>::on_kvorn_tl_ret_atom_lpu(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t lpu,
                                                       std::string attrib_match_list)
{
    // The string is this handler's own copy, so it can be moved through push_kvorn's forwarding
    // into the event.
    push_kvorn<ds::wunex::kvorn_ret_atom_lpu_t>(timestamp, atom, lpu, std::move(attrib_match_list));
}

template <class Sink>
void message_visitor_t<Sink>::on_kvorn_tl_nret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom,
                                                        std::uint64_t ctx)
{
    push_kvorn<ds::wunex::kvorn_nret_atom_ctx_t>(timestamp, atom, ctx);
}

template <class Sink>
void message_visitor_t<Sink>::on_kvorn_tl_nret_atom_lpu(raw_timestamp_t timestamp, std::uint64_t atom,
                                                        std::uint64_t lpu)
{
    push_kvorn<ds::wunex::kvorn_nret_atom_lpu_t>(timestamp, atom, lpu);
}

// Called for its effect on the model alone. With get-or-create, a message for an identifier that
// is already known does not need separate handling.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_new_closure(raw_timestamp_t, pthread_id_t, std::uint64_t closure)
{
    (void)model().get_or_create_closure(closure);
}

// Makes the command known by its identifier. The generator's release_command looks it up there and
// ignores identifiers it cannot find.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_new_command(raw_timestamp_t, pthread_id_t, std::uint64_t command)
{
    (void)model().get_or_create_command(command);
}

// Goes to the activity parser and not to the OpenCL model, unlike the creation of closures,
// commands and queues, so without a parser it has no effect.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_new_ctx(raw_timestamp_t timestamp, pthread_id_t, std::uint64_t ctx)
{
    push_dwelk<ds::wunex::dwelk_new_ctx_t>(timestamp, ctx);
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_new_queue(raw_timestamp_t, pthread_id_t, std::uint64_t queue)
{
    (void)model().get_or_create_queue(queue);
}

// The closure is the second identifier in this message, but the first in the matching retain. A
// retain with (3, 7) and a release with (7, 3) both concern closure 3, so copying the parameter
// order from the other handler would release the wrong object.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_nret_closure_atom(raw_timestamp_t timestamp, pthread_id_t, std::uint64_t,
                                                            std::uint64_t closure)
{
    model().release_closure(timestamp, closure);
}

// Here the closure comes first. The model is not told which LPU let go, so atom and LPU releases
// look alike to it.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_nret_closure_lpu(raw_timestamp_t timestamp, pthread_id_t,
                                                           std::uint64_t closure, std::uint64_t)
{
    model().release_closure(timestamp, closure);
}

// Atom and LPU retains both arrive at retain_closure with just the time and the closure; the other
// identifier is dropped.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_ret_closure_atom(raw_timestamp_t timestamp, pthread_id_t,
                                                           std::uint64_t closure, std::uint64_t)
{
    model().retain_closure(timestamp, closure);
}

// Links a closure to its command under the new convention. The old one sends the same link as
// on_dwelk_tl_ret_command_closure, with the identifiers exchanged, and each handler ignores the
// message when the other convention is in force.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_ret_closure_command(raw_timestamp_t, pthread_id_t, std::uint64_t closure,
                                                              std::uint64_t command)
{
    if (generator_->new_argument_order) {
        model().set_closure_command(closure, command);
    }
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_ret_closure_kernel(raw_timestamp_t timestamp, pthread_id_t,
                                                             std::uint64_t closure, std::uint64_t kernel)
{
    model().set_closure_kernel(timestamp, closure, kernel);
}

template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_ret_closure_lpu(raw_timestamp_t timestamp, pthread_id_t,
                                                          std::uint64_t closure, std::uint64_t)
{
    model().retain_closure(timestamp, closure);
}

// Old-convention form of the closure link. The command arrives first, but the model still takes
// the closure first, so the arguments are exchanged in the call.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_ret_command_closure(raw_timestamp_t, pthread_id_t, std::uint64_t command,
                                                              std::uint64_t closure)
{
    if (!generator_->new_argument_order) {
        model().set_closure_command(closure, command);
    }
}

// The generator drops the jobs of a command that has no queue, so this link must be in place
// before the command is deleted.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_ret_command_queue(raw_timestamp_t timestamp, pthread_id_t,
                                                            std::uint64_t command, std::uint64_t queue)
{
    model().set_command_queue(timestamp, command, queue);
}

// Under the old convention this message names the command that signals the event. Under the new
// one that fact arrives through on_dwelk_tl_dep_command_event, and this message is skipped.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_ret_event_command(raw_timestamp_t, pthread_id_t, std::uint64_t event,
                                                            std::uint64_t command)
{
    if (!generator_->new_argument_order) {
        model().add_event_command(command, event);
    }
}

// If a queue still has neither device nor context at the final flush, the generator places it
// under the context with identifier 0.
template <class Sink>
void message_visitor_t<Sink>::on_dwelk_tl_ret_queue_ctx(raw_timestamp_t, pthread_id_t, std::uint64_t queue,
                                                        std::uint64_t ctx)
{
    model().set_queue_context(queue, ctx);
}

// The template bodies are defined in this source file, so a further sink type would need its own
// instantiation here to link.
template class message_visitor_t<pass_one_sink_t>;
template class message_visitor_t<pass_two_sink_t>;

}
