/*
 * Holds the table of timeline messages that the user-space and kernel drivers can send and turns
 * its rows into swtrace directory entries. Callers take the names, choose those belonging to one
 * stream and ask for a directory; entry ids are then positions in that list. A name missing from
 * the table raises an exception.
 */
#include "test_support/capture/gpu_driver_messages.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace corvane::test {

namespace {

// One table row. The views point at string literals and so stay valid for the whole run.
struct declaration_t {
    std::string_view name;
    std::string_view type_letters;
    // Leaves out the timestamp and the thread id, so "@tpI" goes with just two names, such as
    // command,api_name. A new row must keep letters and names in step.
    std::string_view argument_names;
};

// The wire order of the named arguments is the drivers' own; the decoder finds values by name.
constexpr declaration_t declarations[] = {
    {"DWELK_TL_ATTRIB_COMMAND_API_NAME", "@tpI", "command,api_name"},
    {"DWELK_TL_ATTRIB_CLOSURE_TIMESTAMPS", "@tpLL", "closure,timestamp_start,timestamp_end"},
    {"DWELK_TL_ATTRIB_KERNEL_NAME", "@tps", "kernel,name"},
    {"DWELK_TL_ATTRIB_QUEUE_DEVICE_NAME", "@tps", "queue,device_name"},
    {"DWELK_TL_ATTRIB_THREAD_API_NAME", "@tI", "api_name"},
    {"DWELK_TL_BLOCK_QUEUE", "@tp", "queue"},
    {"DWELK_TL_ATTRIB_CTX_CTX_NR", "@pI", "ctx,ctx_nr"},
    {"DWELK_TL_DEL_ATOM", "@p", "atom"},
    {"DWELK_TL_DEL_CTX", "@p", "ctx"},
    {"DWELK_TL_NEW_ATOM", "@pI", "atom,atom_nr"},
    {"DWELK_TL_RET_ATOM_CTX", "@pp", "atom,ctx"},
    {"DWELK_TL_NRET_ATOM_CTX", "@pp", "atom,ctx"},
    {"DWELK_TL_DEL_CLOSURE", "@tp", "closure"},
    {"DWELK_TL_DEL_COMMAND", "@tp", "command"},
    {"DWELK_TL_DEL_EVENT", "@tp", "event"},
    {"DWELK_TL_DEP_COMMAND_EVENT", "@tpp", "command,event"},
    {"DWELK_TL_DEP_EVENT_COMMAND", "@tpp", "event,command"},
    {"DWELK_TL_DEP_THREAD_QUEUE", "@tp", "queue"},
    {"DWELK_TL_ENUM", "sI", "enum_name,enum_value"},
    {"KVORN_TL_DEL_ATOM", "@p", "atom"},
    {"KVORN_TL_DEL_CTX", "@p", "ctx"},
    {"KVORN_TL_NEW_ATOM", "@pI", "atom,atom_nr"},
    {"KVORN_TL_NEW_CTX", "@pI", "ctx,ctx_nr"},
    {"KVORN_TL_NEW_LPU", "@pII", "lpu,lpu_nr,lpu_fn"},
    {"KVORN_TL_RET_ATOM_CTX", "@pp", "atom,ctx"},
    {"KVORN_TL_RET_ATOM_LPU", "@pps", "atom,lpu,attrib_match_list"},
    {"KVORN_TL_NRET_ATOM_CTX", "@pp", "atom,ctx"},
    {"KVORN_TL_NRET_ATOM_LPU", "@pp", "atom,lpu"},
    {"DWELK_TL_NEW_CLOSURE", "@tp", "closure"},
    {"DWELK_TL_NEW_COMMAND", "@tp", "command"},
    {"DWELK_TL_NEW_CTX", "@tp", "ctx"},
    {"DWELK_TL_NEW_QUEUE", "@tp", "queue"},
    {"DWELK_TL_NRET_CLOSURE_ATOM", "@tpp", "closure,atom"},
    {"DWELK_TL_NRET_CLOSURE_LPU", "@tpp", "closure,lpu"},
    {"DWELK_TL_RET_CLOSURE_ATOM", "@tpp", "closure,atom"},
    {"DWELK_TL_RET_CLOSURE_COMMAND", "@tpp", "closure,command"},
    {"DWELK_TL_RET_CLOSURE_KERNEL", "@tpp", "closure,kernel"},
    {"DWELK_TL_RET_CLOSURE_LPU", "@tpp", "closure,lpu"},
    {"DWELK_TL_RET_COMMAND_CLOSURE", "@tpp", "command,closure"},
    {"DWELK_TL_RET_COMMAND_QUEUE", "@tpp", "command,queue"},
    {"DWELK_TL_RET_EVENT_COMMAND", "@tpp", "event,command"},
    {"DWELK_TL_RET_QUEUE_CTX", "@tpp", "queue,ctx"},
};

}

const std::vector<std::string_view>& gpu_message_names()
{
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid. Names follow table order, with both drivers mixed.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> result;
        for (const auto& d : declarations) {
            result.push_back(d.name);
        }
        return result;
    }();
    return names;
}

swtrace_entry_t gpu_message_entry(std::uint32_t id, std::string_view name)
{
    // Exact match by linear search; over a plain array the iterators are pointers, hence the const
    // auto*.
    const auto* found = std::find_if(std::begin(declarations), std::end(declarations), [&](const declaration_t& d) { return d.name == name; });
    if (found == std::end(declarations)) {
        throw std::invalid_argument("no GPU driver message named " + std::string(name));
    }
    swtrace_entry_t entry;
    entry.id = id;
    entry.name = std::string(found->name);
    // The table has no separate display text, so the message name serves for both.
    entry.ui_name = std::string(found->name);
    entry.type_letters = std::string(found->type_letters);
    entry.argument_names = std::string(found->argument_names);
    return entry;
}

std::vector<swtrace_entry_t> gpu_message_directory(const std::vector<std::string_view>& names)
{
    std::vector<swtrace_entry_t> entries;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The position becomes the id: the first name gets 0 and the second 1. Lists for two
        // streams therefore reuse the same ids for different messages, and a repeated name would
        // get two ids.
        entries.push_back(gpu_message_entry(static_cast<std::uint32_t>(i), names[i]));
    }
    return entries;
}

}
