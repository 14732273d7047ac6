/*
 * Receives decoded driver messages through one virtual override per message and passes each on to
 * one of two long-lived collaborators. Events for the job-slot side go through push_dwelk or
 * push_kvorn, one per driver, into the activity parser's merge. OpenCL messages change the model
 * reached through model(), which belongs to the generator, so visitors that hold the same
 * generator work on the same model. The visitor itself keeps just a sink reference and the two
 * shared pointers, so whatever must survive from one message to the next lives in the parser or
 * the generator.
 */
#pragma once

#include "data-source/wunex/i_message_visitor.hpp"
#include "zqcformat/external/opencl/opencl_cam_generator.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"
#include "zqcformat/external/vosk_uds_paskel_activity_parser.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace corvane::zqcformat::external {

/// Turns the GPU drivers' decoded messages into updates of the two models behind them: the
/// context, atom and job-slot messages become events of the stream's job-slot activity parser
/// (ignored when the stream has none), the OpenCL messages update the machine's OpenCL model and
/// make its generator emit the timeline. Sink is pass_one_sink_t or pass_two_sink_t; both build
/// the same models, and only the generator and parser behind them decide what the pass records.
template <class Sink>
class message_visitor_t final : public ds::wunex::i_message_visitor_t {
public:
    using activity_parser_ptr = std::shared_ptr<vosk_uds_paskel_activity_parser_t<Sink>>;
    using generator_ptr = std::shared_ptr<opencl::opencl_cam_generator_t<Sink>>;

    /// The generator must be given ("generator_ != nullptr"); the activity parser may be null.
    message_visitor_t(Sink& sink, activity_parser_ptr activity_parser, generator_ptr generator);

    // Returns a reference to the visitor's own pointer, which can be null: test it before use, and
    // copy it if the parser must outlive the visitor.
    [[nodiscard]] const activity_parser_ptr& activity_parser() const noexcept { return activity_parser_; }

    using raw_timestamp_t = ds::wunex::raw_timestamp_t;
    using pthread_id_t = ds::wunex::pthread_id_t;

    // The three dependency facts arrive as different messages by the stream's version (the
    // generator's new_argument_order); the message of the other convention is ignored.
    void on_dwelk_tl_attrib_command_api_name(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command,
                                             std::uint64_t api_name) override;
    // The closure's start and end are separate from the time of the message that reports them. All
    // three have the same type, so the compiler does not notice when two are swapped.
    void on_dwelk_tl_attrib_closure_timestamps(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                               raw_timestamp_t timestamp_start, raw_timestamp_t timestamp_end) override;
    // Names arrive as strings by value, so an implementation can move them onwards and never
    // depends on the buffer the message was decoded from.
    void on_dwelk_tl_attrib_kernel_name(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t kernel,
                                        std::string name) override;
    void on_dwelk_tl_attrib_queue_device_name(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t queue,
                                              std::string device_name) override;
    // No object id is passed: the thread id is the only key that says what the API name belongs
    // to.
    void on_dwelk_tl_attrib_thread_api_name(raw_timestamp_t timestamp, pthread_id_t thread_id,
                                            std::uint64_t api_name) override;
    void on_dwelk_tl_block_queue(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t queue) override;
    // The number of a context comes separately here, because on_dwelk_tl_new_ctx carries the id
    // alone; on_kvorn_tl_new_ctx delivers both at once. This message and the atom messages after
    // it also come without a thread id.
    void on_dwelk_tl_attrib_ctx_ctx_nr(raw_timestamp_t timestamp, std::uint64_t ctx, std::uint64_t ctx_nr) override;
    void on_dwelk_tl_del_atom(raw_timestamp_t timestamp, std::uint64_t atom) override;
    void on_dwelk_tl_del_ctx(raw_timestamp_t timestamp, std::uint64_t ctx) override;
    void on_dwelk_tl_new_atom(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t atom_nr) override;
    void on_dwelk_tl_ret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx) override;
    void on_dwelk_tl_nret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx) override;
    void on_dwelk_tl_del_closure(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure) override;
    void on_dwelk_tl_del_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command) override;
    void on_dwelk_tl_del_event(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t event) override;
    // Mirror image of on_dwelk_tl_dep_event_command: the two ids change places in both the name
    // and the argument list. Both are plain 64-bit integers, so a mix-up still compiles.
    void on_dwelk_tl_dep_command_event(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command,
                                       std::uint64_t event) override;
    void on_dwelk_tl_dep_event_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t event,
                                       std::uint64_t command) override;
    // The thread side of this dependency is thread_id itself; the queue is the only id in the
    // message.
    void on_dwelk_tl_dep_thread_queue(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t queue) override;
    // Has neither a time nor a thread, so there is no moment on the timeline to file it under.
    void on_dwelk_tl_enum(std::string enum_name, std::uint64_t enum_value) override;
    void on_kvorn_tl_del_atom(raw_timestamp_t timestamp, std::uint64_t atom) override;
    void on_kvorn_tl_del_ctx(raw_timestamp_t timestamp, std::uint64_t ctx) override;
    void on_kvorn_tl_new_atom(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t atom_nr) override;
    void on_kvorn_tl_new_ctx(raw_timestamp_t timestamp, std::uint64_t ctx, std::uint64_t ctx_nr) override;
    // Three integers in a row: lpu_fn comes first, ahead of the lpu id and its number.
    void on_kvorn_tl_new_lpu(raw_timestamp_t timestamp, std::uint64_t lpu_fn, std::uint64_t lpu,
                             std::uint64_t lpu_nr) override;
    void on_kvorn_tl_ret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx) override;
    // Carries a match list that its counterpart on_kvorn_tl_nret_atom_lpu lacks; that one
    // identifies the pair by atom and lpu alone.
    void on_kvorn_tl_ret_atom_lpu(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t lpu,
                                  std::string attrib_match_list) override;
    void on_kvorn_tl_nret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx) override;
    void on_kvorn_tl_nret_atom_lpu(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t lpu) override;
    void on_dwelk_tl_new_closure(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure) override;
    void on_dwelk_tl_new_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command) override;
    void on_dwelk_tl_new_ctx(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t ctx) override;
    void on_dwelk_tl_new_queue(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t queue) override;
    // The atom comes before the closure here, against the order in the name and against
    // on_dwelk_tl_ret_closure_atom, which takes the closure first. Keep the order when forwarding,
    // as both are plain integers.
    void on_dwelk_tl_nret_closure_atom(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t atom,
                                       std::uint64_t closure) override;
    void on_dwelk_tl_nret_closure_lpu(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                      std::uint64_t lpu) override;
    void on_dwelk_tl_ret_closure_atom(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                      std::uint64_t atom) override;
    void on_dwelk_tl_ret_closure_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                         std::uint64_t command) override;
    void on_dwelk_tl_ret_closure_kernel(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                        std::uint64_t kernel) override;
    void on_dwelk_tl_ret_closure_lpu(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                     std::uint64_t lpu) override;
    // Takes the same two ids as on_dwelk_tl_ret_closure_command, in the opposite order.
    void on_dwelk_tl_ret_command_closure(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command,
                                         std::uint64_t closure) override;
    void on_dwelk_tl_ret_command_queue(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command,
                                       std::uint64_t queue) override;
    void on_dwelk_tl_ret_event_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t event,
                                       std::uint64_t command) override;
    void on_dwelk_tl_ret_queue_ctx(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t queue,
                                   std::uint64_t ctx) override;

private:
    /// Offers a new event of a driver's timeline to the activity parser's merge; an event the
    /// merge does not take (it gave up waiting for the other driver) is dropped here.
    template <class Event, class... Values>
    void push_dwelk(Values&&... values);
    // Event appears in no parameter, so it cannot be deduced and each call must name it, as in
    // push_kvorn<Event>(a, b); the value types are deduced. Choosing this or push_dwelk is what
    // tells the merge which driver an event came from.
    template <class Event, class... Values>
    void push_kvorn(Values&&... values);

    // Dereferences generator_ without a check, relying on the constructor's demand that it is not
    // null. The reference stays valid only as long as the generator does.
    ds::opencl::opencl_model_t& model() noexcept { return generator_->model(); }

    // Held by reference, so the sink must outlive the visitor, and the visitor cannot be assigned
    // to.
    Sink& sink_;
    // Null for a stream without job-slot activity, so it has to be tested before each use, unlike
    // generator_.
    activity_parser_ptr activity_parser_;
    generator_ptr generator_;
};

// The overrides are only declared in this header, and these two lines tell including files to link
// against instantiations made elsewhere. A further sink type needs its own explicit instantiation
// beside the member definitions, or its users fail to link.
extern template class message_visitor_t<pass_one_sink_t>;
extern template class message_visitor_t<pass_two_sink_t>;

}
