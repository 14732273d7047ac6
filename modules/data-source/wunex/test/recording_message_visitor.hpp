/*
 * Turns each visitor call into a line of text, so that a sequence of decoded messages can be
 * compared as a list of strings. The overrides hold no logic of their own: each passes its message
 * name and its arguments to record, which formats them and appends the line. Lines therefore stand
 * in call order, and neither filtering nor reordering takes place. Since nearly all arguments are
 * plain integers, the message name and the position of a value are what give it meaning in the
 * text.
 */
#pragma once

#include "data-source/wunex/i_message_visitor.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::ds::wunex::testing {

/// Records every call as one line: the message name, then the values in the operation's order,
/// numbers in decimal and strings in quotes.
class recording_message_visitor_t final : public i_message_visitor_t {
public:
    // Grows by one entry per call and is never cleared here, so an instance reused for a second
    // stream still holds the lines of the first.
    std::vector<std::string> lines;

    // The API name is a number in this message and so appears without quotes. Calling this with 5,
    // 77, 192 and 3 gives "DWELK_TL_ATTRIB_COMMAND_API_NAME 5 77 192 3".
    void on_dwelk_tl_attrib_command_api_name(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command,
                                             std::uint64_t api_name) override
    {
        record("DWELK_TL_ATTRIB_COMMAND_API_NAME", timestamp, thread_id, command, api_name);
    }
    // The line holds three times: the message's own comes first, and the start and end of the
    // closure come last, after its id.
    void on_dwelk_tl_attrib_closure_timestamps(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                               raw_timestamp_t timestamp_start, raw_timestamp_t timestamp_end) override
    {
        record("DWELK_TL_ATTRIB_CLOSURE_TIMESTAMPS", timestamp, thread_id, closure, timestamp_start, timestamp_end);
    }
    // The name is text and is therefore quoted, which keeps an empty name visible as "" at the end
    // of the line.
    void on_dwelk_tl_attrib_kernel_name(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t kernel,
                                        std::string name) override
    {
        record("DWELK_TL_ATTRIB_KERNEL_NAME", timestamp, thread_id, kernel, name);
    }
    void on_dwelk_tl_attrib_queue_device_name(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t queue,
                                              std::string device_name) override
    {
        record("DWELK_TL_ATTRIB_QUEUE_DEVICE_NAME", timestamp, thread_id, queue, device_name);
    }
    // The thread id is the subject of this message, so no other object id appears between it and
    // the API name.
    void on_dwelk_tl_attrib_thread_api_name(raw_timestamp_t timestamp, pthread_id_t thread_id,
                                            std::uint64_t api_name) override
    {
        record("DWELK_TL_ATTRIB_THREAD_API_NAME", timestamp, thread_id, api_name);
    }
    void on_dwelk_tl_block_queue(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t queue) override
    {
        record("DWELK_TL_BLOCK_QUEUE", timestamp, thread_id, queue);
    }
    // There is no thread id in this message, so the context is the second value here but the third
    // in messages that carry a thread.
    void on_dwelk_tl_attrib_ctx_ctx_nr(raw_timestamp_t timestamp, std::uint64_t ctx, std::uint64_t ctx_nr) override
    {
        record("DWELK_TL_ATTRIB_CTX_CTX_NR", timestamp, ctx, ctx_nr);
    }
    void on_dwelk_tl_del_atom(raw_timestamp_t timestamp, std::uint64_t atom) override
    {
        record("DWELK_TL_DEL_ATOM", timestamp, atom);
    }
    void on_dwelk_tl_del_ctx(raw_timestamp_t timestamp, std::uint64_t ctx) override
    {
        record("DWELK_TL_DEL_CTX", timestamp, ctx);
    }
    void on_dwelk_tl_new_atom(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t atom_nr) override
    {
        record("DWELK_TL_NEW_ATOM", timestamp, atom, atom_nr);
    }
    // Differs from the release below only by the message name; timestamp, atom and context stand
    // in the same places.
    void on_dwelk_tl_ret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx) override
    {
        record("DWELK_TL_RET_ATOM_CTX", timestamp, atom, ctx);
    }
    void on_dwelk_tl_nret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx) override
    {
        record("DWELK_TL_NRET_ATOM_CTX", timestamp, atom, ctx);
    }
    void on_dwelk_tl_del_closure(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure) override
    {
        record("DWELK_TL_DEL_CLOSURE", timestamp, thread_id, closure);
    }
    void on_dwelk_tl_del_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command) override
    {
        record("DWELK_TL_DEL_COMMAND", timestamp, thread_id, command);
    }
    void on_dwelk_tl_del_event(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t event) override
    {
        record("DWELK_TL_DEL_EVENT", timestamp, thread_id, event);
    }
    // The command comes before the event, while the next override has them the other way round.
    // Both ids are std::uint64_t, so the compiler would not notice a swap; only the recorded text
    // shows it.
    void on_dwelk_tl_dep_command_event(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command,
                                       std::uint64_t event) override
    {
        record("DWELK_TL_DEP_COMMAND_EVENT", timestamp, thread_id, command, event);
    }
    void on_dwelk_tl_dep_event_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t event,
                                       std::uint64_t command) override
    {
        record("DWELK_TL_DEP_EVENT_COMMAND", timestamp, thread_id, event, command);
    }
    void on_dwelk_tl_dep_thread_queue(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t queue) override
    {
        record("DWELK_TL_DEP_THREAD_QUEUE", timestamp, thread_id, queue);
    }
    // Has neither timestamp nor thread, so the line starts with the quoted name, as in
    // DWELK_TL_ENUM "abc" 3.
    void on_dwelk_tl_enum(std::string enum_name, std::uint64_t enum_value) override
    {
        record("DWELK_TL_ENUM", enum_name, enum_value);
    }
    // The KVORN messages carry no thread id. Some have the same arguments as a DWELK message, in
    // which case the prefix is the only thing that tells the two lines apart.
    void on_kvorn_tl_del_atom(raw_timestamp_t timestamp, std::uint64_t atom) override
    {
        record("KVORN_TL_DEL_ATOM", timestamp, atom);
    }
    void on_kvorn_tl_del_ctx(raw_timestamp_t timestamp, std::uint64_t ctx) override
    {
        record("KVORN_TL_DEL_CTX", timestamp, ctx);
    }
    void on_kvorn_tl_new_atom(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t atom_nr) override
    {
        record("KVORN_TL_NEW_ATOM", timestamp, atom, atom_nr);
    }
    // The context number comes with the creation message here. The DWELK counterpart records a
    // thread instead and leaves the number to DWELK_TL_ATTRIB_CTX_CTX_NR.
    void on_kvorn_tl_new_ctx(raw_timestamp_t timestamp, std::uint64_t ctx, std::uint64_t ctx_nr) override
    {
        record("KVORN_TL_NEW_CTX", timestamp, ctx, ctx_nr);
    }
    // Three integers of the same type follow the timestamp, so their order matters: lpu_fn, then
    // lpu, then lpu_nr.
    void on_kvorn_tl_new_lpu(raw_timestamp_t timestamp, std::uint64_t lpu_fn, std::uint64_t lpu,
                             std::uint64_t lpu_nr) override
    {
        record("KVORN_TL_NEW_LPU", timestamp, lpu_fn, lpu, lpu_nr);
    }
    void on_kvorn_tl_ret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx) override
    {
        record("KVORN_TL_RET_ATOM_CTX", timestamp, atom, ctx);
    }
    // The list is recorded as one quoted string without being split, so spaces inside it do not
    // add values to the line. The matching release carries no list.
    void on_kvorn_tl_ret_atom_lpu(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t lpu,
                                  std::string attrib_match_list) override
    {
        record("KVORN_TL_RET_ATOM_LPU", timestamp, atom, lpu, attrib_match_list);
    }
    void on_kvorn_tl_nret_atom_ctx(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t ctx) override
    {
        record("KVORN_TL_NRET_ATOM_CTX", timestamp, atom, ctx);
    }
    void on_kvorn_tl_nret_atom_lpu(raw_timestamp_t timestamp, std::uint64_t atom, std::uint64_t lpu) override
    {
        record("KVORN_TL_NRET_ATOM_LPU", timestamp, atom, lpu);
    }
    void on_dwelk_tl_new_closure(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure) override
    {
        record("DWELK_TL_NEW_CLOSURE", timestamp, thread_id, closure);
    }
    void on_dwelk_tl_new_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command) override
    {
        record("DWELK_TL_NEW_COMMAND", timestamp, thread_id, command);
    }
    void on_dwelk_tl_new_ctx(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t ctx) override
    {
        record("DWELK_TL_NEW_CTX", timestamp, thread_id, ctx);
    }
    void on_dwelk_tl_new_queue(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t queue) override
    {
        record("DWELK_TL_NEW_QUEUE", timestamp, thread_id, queue);
    }
    // The atom precedes the closure here, against the order in the message name and in
    // DWELK_TL_RET_CLOSURE_ATOM. Expected lines for a retain and its release thus have the two ids
    // in opposite places.
    void on_dwelk_tl_nret_closure_atom(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t atom,
                                       std::uint64_t closure) override
    {
        record("DWELK_TL_NRET_CLOSURE_ATOM", timestamp, thread_id, atom, closure);
    }
    // Unlike the atom release above, this one keeps the closure first, the same order as in the
    // matching retain.
    void on_dwelk_tl_nret_closure_lpu(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                      std::uint64_t lpu) override
    {
        record("DWELK_TL_NRET_CLOSURE_LPU", timestamp, thread_id, closure, lpu);
    }
    void on_dwelk_tl_ret_closure_atom(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                      std::uint64_t atom) override
    {
        record("DWELK_TL_RET_CLOSURE_ATOM", timestamp, thread_id, closure, atom);
    }
    // Closure first, then command. DWELK_TL_RET_COMMAND_CLOSURE below links the same kinds of
    // object in the opposite order, and the two remain separate messages.
    void on_dwelk_tl_ret_closure_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                         std::uint64_t command) override
    {
        record("DWELK_TL_RET_CLOSURE_COMMAND", timestamp, thread_id, closure, command);
    }
    void on_dwelk_tl_ret_closure_kernel(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                        std::uint64_t kernel) override
    {
        record("DWELK_TL_RET_CLOSURE_KERNEL", timestamp, thread_id, closure, kernel);
    }
    void on_dwelk_tl_ret_closure_lpu(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t closure,
                                     std::uint64_t lpu) override
    {
        record("DWELK_TL_RET_CLOSURE_LPU", timestamp, thread_id, closure, lpu);
    }
    // The command leads here, so with equal ids this line differs from the closure-to-command one
    // in both the name and the order of values.
    void on_dwelk_tl_ret_command_closure(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command,
                                         std::uint64_t closure) override
    {
        record("DWELK_TL_RET_COMMAND_CLOSURE", timestamp, thread_id, command, closure);
    }
    void on_dwelk_tl_ret_command_queue(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t command,
                                       std::uint64_t queue) override
    {
        record("DWELK_TL_RET_COMMAND_QUEUE", timestamp, thread_id, command, queue);
    }
    void on_dwelk_tl_ret_event_command(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t event,
                                       std::uint64_t command) override
    {
        record("DWELK_TL_RET_EVENT_COMMAND", timestamp, thread_id, event, command);
    }
    void on_dwelk_tl_ret_queue_ctx(raw_timestamp_t timestamp, pthread_id_t thread_id, std::uint64_t queue,
                                   std::uint64_t ctx) override
    {
        record("DWELK_TL_RET_QUEUE_CTX", timestamp, thread_id, queue, ctx);
    }

private:
    // The overload is chosen by type: integers, timestamps and thread ids convert to std::uint64_t
    // and print in decimal, while strings take the quoted form. Quotes inside a string are not
    // escaped, so a"b is recorded as "a"b".
    static std::string text_of(std::uint64_t value) { return std::to_string(value); }
    static std::string text_of(const std::string& value) { return '"' + value + '"'; }

    // Accepts a varying number of values, each of a type that one of the text_of overloads takes.
    template <class... Values>
    void record(const char* name, const Values&... values)
    {
        // The fold over the comma operator runs from left to right, which keeps the values in
        // argument order. Each value is preceded by one space, so the line has no trailing blank,
        // and a call without values would leave just the name.
        std::string line = name;
        ((line += ' ', line += text_of(values)), ...);
        lines.push_back(std::move(line));
    }
};

}
