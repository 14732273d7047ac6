/*
 * Turns a decoded trace message into one typed call on a visitor.
 * vosk_message_mapper_factory_t::create finds a directory entry's name in a constant table, and
 * make resolves the argument names of that row to positions in the message. The resulting
 * message_mapper_t then reads values by position, so map does no name lookups. Each table row ties
 * together a visitor operation, a shape that fixes the kinds and order of its arguments, and the
 * source names in that same order. Strings are moved out of the message, so mapping uses the
 * message up.
 */
#include "data-source/wunex/message_mapper.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

namespace corvane::ds::wunex {
namespace {

using swtproto::directory_entry_t;
using swtproto::message_t;
using swtproto::value_t;

/// The kind of value an operation argument needs.
enum class arg_type_t : std::uint8_t {
    u64 = 1,
    string = 3,
    // Extracted exactly like u64, as pthread_id is; only string takes another path in extract.
    raw_timestamp = 4,
    pthread_id = 5,
};

/// An operation argument: its type and its position in the operation.
struct arg_and_index_t {
    arg_type_t type;
    // A position in value_indexes_, not in message.values.
    std::size_t index;
};

[[noreturn]] void cannot_extract()
{
    throw codec_exception_t(codec_error_t::invalid_wunex_data, "could not extract swtrace field");
}

/// A number of any integer kind as 64 bits: narrower values are zero-extended, a signed 32-bit
/// one by its 32 bits, so -1 arrives as 0xFFFFFFFF.
std::uint64_t extract_number(const value_t& value)
{
    // The case numbers follow the order of the alternatives in value_t. If that order changes,
    // std::get throws std::bad_variant_access for a mismatched case, so both must change together.
    // A string, or another alternative not listed, ends in default.
    switch (value.index()) {
    case 0:
        return std::get<std::uint8_t>(value);
    case 1:
        return std::get<std::uint32_t>(value);
    case 2:
        return std::get<std::uint64_t>(value);
    case 3:
        return static_cast<std::uint32_t>(std::get<std::int32_t>(value));
    case 4:
        // Here -1 becomes 0xFFFFFFFFFFFFFFFF, as all 64 bits are kept.
        return static_cast<std::uint64_t>(std::get<std::int64_t>(value));
    default:
        cannot_extract();
    }
}

// Takes the value by non-const reference because the text is moved out: the message keeps a valid
// but unspecified string in that slot, so two arguments must not share one string index. Numbers
// are not converted to text; they raise the codec error.
std::string extract_string(value_t& value)
{
    std::string* text = std::get_if<std::string>(&value);
    if (text == nullptr) {
        cannot_extract();
    }
    return std::move(*text);
}

/// Calls Operation with the message values at the indexes that the argument names gave when the
/// directory completed.
template <auto Operation, arg_and_index_t... Args>
class message_mapper_t final : public i_message_mapper_t {
public:
    static constexpr std::size_t arity = sizeof...(Args);

    explicit message_mapper_t(const std::array<std::size_t, arity>& value_indexes) noexcept
        : value_indexes_(value_indexes)
    {
    }

    // Extracts all arguments before the visitor is called, so a value of the wrong kind throws
    // without the operation having started. The mapper itself stays unchanged and can serve many
    // messages.
    void map(message_t& message, i_message_visitor_t& visitor) const override
    {
        // A braced list extracts the values from left to right.
        std::tuple<decltype(extract<Args>(message))...> values{extract<Args>(message)...};
        // The tuple's elements are handed over as rvalues, which lets an operation take a string
        // without copying it.
        std::apply([&](auto&... value) { (visitor.*Operation)(std::move(value)...); }, values);
    }

private:
    template <arg_and_index_t Arg>
    auto extract(message_t& message) const
    {
        // There are two steps of indirection: with Arg.index 2 and value_indexes_ of {0, 1, 4},
        // the third argument comes from message.values[4].
        const std::size_t index = value_indexes_[Arg.index];
        // The index was found in the directory entry, while the number of values belongs to this
        // message, so it is checked before the access.
        CORVANE_CHECK(index < message.values.size());
        // Decided at compile time: the two branches return different types, which the auto return
        // type allows only because the other branch is discarded.
        if constexpr (Arg.type == arg_type_t::string) {
            return extract_string(message.values[index]);
        } else {
            return extract_number(message.values[index]);
        }
    }

    std::array<std::size_t, arity> value_indexes_;
};

// This helper and the next three only tag an index with a kind, to keep the shapes below short;
// the index counts operation arguments from 0.
constexpr arg_and_index_t ts(std::size_t index)
{
    return {arg_type_t::raw_timestamp, index};
}

constexpr arg_and_index_t tid(std::size_t index)
{
    return {arg_type_t::pthread_id, index};
}

constexpr arg_and_index_t u64(std::size_t index)
{
    return {arg_type_t::u64, index};
}

constexpr arg_and_index_t text(std::size_t index)
{
    return {arg_type_t::string, index};
}

// The nine argument shapes of the drivers' messages.
template <auto Op>
using shape_a_t = message_mapper_t<Op, ts(0), tid(1), u64(2)>;
// The indexes of a shape run from 0 without gaps, because each one subscripts an array whose size
// is the number of arguments.
template <auto Op>
using shape_b_t = message_mapper_t<Op, ts(0), tid(1), u64(2), u64(3)>;
template <auto Op>
using shape_c_t = message_mapper_t<Op, ts(0), tid(1), u64(2), text(3)>;
template <auto Op>
using shape_d_t = message_mapper_t<Op, ts(0), tid(1), u64(2), ts(3), ts(4)>;
// From here to shape_h_t there is no thread id, so the first u64 moves up to index 1.
template <auto Op>
using shape_e_t = message_mapper_t<Op, ts(0), u64(1)>;
template <auto Op>
using shape_f_t = message_mapper_t<Op, ts(0), u64(1), u64(2)>;
template <auto Op>
using shape_g_t = message_mapper_t<Op, ts(0), u64(1), u64(2), u64(3)>;
template <auto Op>
using shape_h_t = message_mapper_t<Op, ts(0), u64(1), u64(2), text(3)>;
// The one shape without a timestamp; its text comes first.
template <auto Op>
using shape_i_t = message_mapper_t<Op, text(0), u64(1)>;

using sources_t = std::array<std::string_view, 5>;

/// Looks the operation's source values up by name, in the order of the operation's arguments,
/// so that the first one missing is the one reported.
template <class Mapper>
std::unique_ptr<i_message_mapper_t> make(const directory_entry_t& entry, const sources_t& sources)
{
    // sources has room for five names, but only the first arity of them are read: a shape_e_t row
    // gives two, and the other three slots stay unread.
    std::array<std::size_t, Mapper::arity> indexes{};
    for (std::size_t i = 0; i < Mapper::arity; ++i) {
        indexes[i] = entry.find_argument(sources[i]);
    }
    return std::make_unique<Mapper>(indexes);
}

// One row of the table. The compiler rejects a shape with the wrong number of arguments for the
// operation, but not two swapped names of the same kind, such as ctx and ctx_nr, so the order of
// sources needs care.
struct known_message_t {
    std::string_view name;
    /// Delivered only from mapping version 2 on.
    bool gated;
    // A plain function pointer to one instantiation of make lets mappers of different types share
    // one constexpr table.
    std::unique_ptr<i_message_mapper_t> (*create)(const directory_entry_t&, const sources_t&);
    sources_t sources;
};

using v_t = i_message_visitor_t;

/// In the order of the visitor's operations.
constexpr std::array<known_message_t, 42> known_messages{{
    {"DWELK_TL_ATTRIB_COMMAND_API_NAME", false, &make<shape_b_t<&v_t::on_dwelk_tl_attrib_command_api_name>>,
     {"timestamp", "thread_id", "command", "api_name"}},
    {"DWELK_TL_ATTRIB_CLOSURE_TIMESTAMPS", false, &make<shape_d_t<&v_t::on_dwelk_tl_attrib_closure_timestamps>>,
     {"timestamp", "thread_id", "closure", "timestamp_start", "timestamp_end"}},
    {"DWELK_TL_ATTRIB_KERNEL_NAME", false, &make<shape_c_t<&v_t::on_dwelk_tl_attrib_kernel_name>>,
     {"timestamp", "thread_id", "kernel", "name"}},
    {"DWELK_TL_ATTRIB_QUEUE_DEVICE_NAME", false, &make<shape_c_t<&v_t::on_dwelk_tl_attrib_queue_device_name>>,
     {"timestamp", "thread_id", "queue", "device_name"}},
    {"DWELK_TL_ATTRIB_THREAD_API_NAME", false, &make<shape_a_t<&v_t::on_dwelk_tl_attrib_thread_api_name>>,
     {"timestamp", "thread_id", "api_name"}},
    {"DWELK_TL_BLOCK_QUEUE", false, &make<shape_a_t<&v_t::on_dwelk_tl_block_queue>>,
     {"timestamp", "thread_id", "queue"}},
    {"DWELK_TL_ATTRIB_CTX_CTX_NR", true, &make<shape_f_t<&v_t::on_dwelk_tl_attrib_ctx_ctx_nr>>,
     {"timestamp", "ctx", "ctx_nr"}},
    {"DWELK_TL_DEL_ATOM", true, &make<shape_e_t<&v_t::on_dwelk_tl_del_atom>>,
     {"timestamp", "atom"}},
    {"DWELK_TL_DEL_CTX", true, &make<shape_e_t<&v_t::on_dwelk_tl_del_ctx>>,
     {"timestamp", "ctx"}},
    {"DWELK_TL_NEW_ATOM", true, &make<shape_f_t<&v_t::on_dwelk_tl_new_atom>>,
     {"timestamp", "atom", "atom_nr"}},
    {"DWELK_TL_RET_ATOM_CTX", true, &make<shape_f_t<&v_t::on_dwelk_tl_ret_atom_ctx>>,
     {"timestamp", "atom", "ctx"}},
    {"DWELK_TL_NRET_ATOM_CTX", false, &make<shape_f_t<&v_t::on_dwelk_tl_nret_atom_ctx>>,
     {"timestamp", "atom", "ctx"}},
    {"DWELK_TL_DEL_CLOSURE", false, &make<shape_a_t<&v_t::on_dwelk_tl_del_closure>>,
     {"timestamp", "thread_id", "closure"}},
    {"DWELK_TL_DEL_COMMAND", false, &make<shape_a_t<&v_t::on_dwelk_tl_del_command>>,
     {"timestamp", "thread_id", "command"}},
    {"DWELK_TL_DEL_EVENT", false, &make<shape_a_t<&v_t::on_dwelk_tl_del_event>>,
     {"timestamp", "thread_id", "event"}},
    {"DWELK_TL_DEP_COMMAND_EVENT", false, &make<shape_b_t<&v_t::on_dwelk_tl_dep_command_event>>,
     {"timestamp", "thread_id", "command", "event"}},
    {"DWELK_TL_DEP_EVENT_COMMAND", false, &make<shape_b_t<&v_t::on_dwelk_tl_dep_event_command>>,
     {"timestamp", "thread_id", "event", "command"}},
    {"DWELK_TL_DEP_THREAD_QUEUE", false, &make<shape_a_t<&v_t::on_dwelk_tl_dep_thread_queue>>,
     {"timestamp", "thread_id", "queue"}},
    {"DWELK_TL_ENUM", false, &make<shape_i_t<&v_t::on_dwelk_tl_enum>>,
     {"enum_name", "enum_value"}},
    {"KVORN_TL_DEL_ATOM", true, &make<shape_e_t<&v_t::on_kvorn_tl_del_atom>>,
     {"timestamp", "atom"}},
    {"KVORN_TL_DEL_CTX", true, &make<shape_e_t<&v_t::on_kvorn_tl_del_ctx>>,
     {"timestamp", "ctx"}},
    {"KVORN_TL_NEW_ATOM", true, &make<shape_f_t<&v_t::on_kvorn_tl_new_atom>>,
     {"timestamp", "atom", "atom_nr"}},
    {"KVORN_TL_NEW_CTX", true, &make<shape_f_t<&v_t::on_kvorn_tl_new_ctx>>,
     {"timestamp", "ctx", "ctx_nr"}},
    {"KVORN_TL_NEW_LPU", true, &make<shape_g_t<&v_t::on_kvorn_tl_new_lpu>>,
     {"timestamp", "lpu_fn", "lpu", "lpu_nr"}},
    {"KVORN_TL_RET_ATOM_CTX", true, &make<shape_f_t<&v_t::on_kvorn_tl_ret_atom_ctx>>,
     {"timestamp", "atom", "ctx"}},
    {"KVORN_TL_RET_ATOM_LPU", true, &make<shape_h_t<&v_t::on_kvorn_tl_ret_atom_lpu>>,
     {"timestamp", "atom", "lpu", "attrib_match_list"}},
    {"KVORN_TL_NRET_ATOM_CTX", true, &make<shape_f_t<&v_t::on_kvorn_tl_nret_atom_ctx>>,
     {"timestamp", "atom", "ctx"}},
    {"KVORN_TL_NRET_ATOM_LPU", true, &make<shape_f_t<&v_t::on_kvorn_tl_nret_atom_lpu>>,
     {"timestamp", "atom", "lpu"}},
    {"DWELK_TL_NEW_CLOSURE", false, &make<shape_a_t<&v_t::on_dwelk_tl_new_closure>>,
     {"timestamp", "thread_id", "closure"}},
    {"DWELK_TL_NEW_COMMAND", false, &make<shape_a_t<&v_t::on_dwelk_tl_new_command>>,
     {"timestamp", "thread_id", "command"}},
    {"DWELK_TL_NEW_CTX", true, &make<shape_a_t<&v_t::on_dwelk_tl_new_ctx>>,
     {"timestamp", "thread_id", "ctx"}},
    {"DWELK_TL_NEW_QUEUE", false, &make<shape_a_t<&v_t::on_dwelk_tl_new_queue>>,
     {"timestamp", "thread_id", "queue"}},
    {"DWELK_TL_NRET_CLOSURE_ATOM", false, &make<shape_b_t<&v_t::on_dwelk_tl_nret_closure_atom>>,
     {"timestamp", "thread_id", "atom", "closure"}},
    {"DWELK_TL_NRET_CLOSURE_LPU", false, &make<shape_b_t<&v_t::on_dwelk_tl_nret_closure_lpu>>,
     {"timestamp", "thread_id", "closure", "lpu"}},
    {"DWELK_TL_RET_CLOSURE_ATOM", false, &make<shape_b_t<&v_t::on_dwelk_tl_ret_closure_atom>>,
     {"timestamp", "thread_id", "closure", "atom"}},
    {"DWELK_TL_RET_CLOSURE_COMMAND", false, &make<shape_b_t<&v_t::on_dwelk_tl_ret_closure_command>>,
     {"timestamp", "thread_id", "closure", "command"}},
    {"DWELK_TL_RET_CLOSURE_KERNEL", false, &make<shape_b_t<&v_t::on_dwelk_tl_ret_closure_kernel>>,
     {"timestamp", "thread_id", "closure", "kernel"}},
    {"DWELK_TL_RET_CLOSURE_LPU", false, &make<shape_b_t<&v_t::on_dwelk_tl_ret_closure_lpu>>,
     {"timestamp", "thread_id", "closure", "lpu"}},
    {"DWELK_TL_RET_COMMAND_CLOSURE", false, &make<shape_b_t<&v_t::on_dwelk_tl_ret_command_closure>>,
     {"timestamp", "thread_id", "command", "closure"}},
    {"DWELK_TL_RET_COMMAND_QUEUE", false, &make<shape_b_t<&v_t::on_dwelk_tl_ret_command_queue>>,
     {"timestamp", "thread_id", "command", "queue"}},
    {"DWELK_TL_RET_EVENT_COMMAND", false, &make<shape_b_t<&v_t::on_dwelk_tl_ret_event_command>>,
     {"timestamp", "thread_id", "event", "command"}},
    {"DWELK_TL_RET_QUEUE_CTX", false, &make<shape_b_t<&v_t::on_dwelk_tl_ret_queue_ctx>>,
     {"timestamp", "thread_id", "queue", "ctx"}},
}};

}

// Returns null both for a name the table lacks and for a gated message below mapping version 2. At
// version 1, DWELK_TL_NEW_CTX therefore yields null while DWELK_TL_NEW_QUEUE yields a mapper.
std::unique_ptr<i_message_mapper_t> vosk_message_mapper_factory_t::create(const directory_entry_t& entry,
                                                                          std::uint32_t mapping_version) const
{
    // The search is linear and ends at the first equal name, so a second row with that name would
    // not be reached.
    for (const known_message_t& known : known_messages) {
        if (known.name == entry.name) {
            // Tested before create, so the arguments of a gated entry are not looked up and a
            // missing one goes unreported.
            if (known.gated && mapping_version < 2) {
                return nullptr;
            }
            return known.create(entry, known.sources);
        }
    }
    return nullptr;
}

}
