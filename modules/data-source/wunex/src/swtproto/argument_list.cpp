/*
 * Pairs a string of type letters with a comma-separated list of names to describe a message's
 * arguments. Letters are read from left to right and each takes the next name, except '@' and 't',
 * whose names are fixed. With 8-byte pointers, types "@pI" and names "atom, atom_nr" give a u64
 * timestamp, a u64 atom and a u32 atom_nr.
 */
#include "data-source/wunex/swtproto/argument_list.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/trim_blanks.hpp"

namespace corvane::ds::wunex::swtproto {
namespace {

[[noreturn]] void fail(const char* text)
{
    throw codec_exception_t(codec_error_t::invalid_wunex_data, text);
}

/// The kind of a value whose width the stream's preamble chose.
arg_kind_t sized_kind(std::uint8_t size)
{
    switch (size) {
    case 4:
        return arg_kind_t::u32;
    case 8:
        return arg_kind_t::u64;
    default:
        CORVANE_FAIL("Invalid field_size_t");
    }
}

/// Takes the next name off the front of names, which stays trimmed at both ends.
std::string take_name(std::string_view& names)
{
    // Without a comma, npos makes substr take everything, and names becomes empty.
    const std::size_t comma = names.find(',');
    const std::string_view name = trim_blanks(names.substr(0, comma));
    names = comma == std::string_view::npos ? std::string_view() : trim_blanks(names.substr(comma + 1));
    // Also catches a list that ran out before the letters did, since names is empty then.
    if (name.empty()) {
        fail("An empty name string was received");
    }
    return std::string(name);
}

}

std::vector<argument_t> make_argument_list(std::string_view types, std::string_view names, std::uint8_t pointer_size,
                                           std::uint8_t thread_id_size)
{
    // Makes a list of nothing but blanks count as empty in the final check.
    names = trim_blanks(names);
    std::vector<argument_t> args;
    args.reserve(types.size());
    for (const char letter : types) {
        switch (letter) {
        case '@':
            // The fixed names are spelled as message_mapper.cpp looks them up, and names is not
            // touched.
            args.push_back({arg_kind_t::u64, "timestamp"});
            break;
        case 't':
            args.push_back({sized_kind(thread_id_size), "thread_id"});
            break;
        case 'p': {
            const arg_kind_t kind = sized_kind(pointer_size);
            args.push_back({kind, take_name(names)});
            break;
        }
        case 'I':
            args.push_back({arg_kind_t::u32, take_name(names)});
            break;
        case 'L':
            args.push_back({arg_kind_t::u64, take_name(names)});
            break;
        case 'i':
            args.push_back({arg_kind_t::i32, take_name(names)});
            break;
        case 'l':
            args.push_back({arg_kind_t::i64, take_name(names)});
            break;
        case 'F':
            args.push_back({arg_kind_t::f64, take_name(names)});
            break;
        case 's':
            args.push_back({arg_kind_t::string, take_name(names)});
            break;
        default:
            fail("An unexpected type was received");
        }
    }
    // Names left over mean that types and names disagree, for instance two names for "@I".
    if (!names.empty()) {
        fail("Too many names received");
    }
    return args;
}

}
