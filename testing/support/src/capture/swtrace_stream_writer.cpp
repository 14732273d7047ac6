/*
 * Builds an swtrace stream in memory, with its integers least significant byte first. The
 * constructor writes the preamble, entry() writes one directory entry and also remembers its
 * argument layout, and message() looks that layout up by name to write the values in declared
 * order. An entry must therefore be written before the first message that uses it. The count, the
 * entries and raw bytes can be written apart from one another, so a stream need not be consistent.
 * take() hands the bytes over but keeps the declarations and the preamble settings.
 */
#include "test_support/capture/swtrace_stream_writer.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace corvane::test {

namespace {

// Strips bytes up to 32 from both ends: the space, tabs, line ends and zero bytes. The unsigned
// cast matters where char is signed, as bytes from 0x80 up would otherwise be negative and be
// stripped too.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) {
        text.remove_suffix(1);
    }
    return text;
}

/// The names of the comma-separated list in order, blanks around each removed.
std::vector<std::string> split_names(std::string_view names)
{
    std::vector<std::string> result;
    // Stops once just blanks are left, so a trailing comma adds no name, while an empty place
    // between commas does: "a,,b," gives "a", "" and "b".
    while (!trimmed(names).empty()) {
        const std::size_t comma = names.find(',');
        result.emplace_back(trimmed(names.substr(0, comma)));
        names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
    }
    return result;
}

}

swtrace_text_t swtrace_text_t::unterminated(std::string text)
{
    // With terminated off, text() neither writes the final 0 nor counts it in the length.
    swtrace_text_t result(std::move(text));
    result.terminated = false;
    return result;
}

swtrace_text_t swtrace_text_t::with_length(std::uint32_t length, std::string bytes)
{
    swtrace_text_t result = unterminated(std::move(bytes));
    // This length is written in place of the real one. The bytes still go out in full, so the two
    // may disagree.
    result.declared_length = length;
    return result;
}

swtrace_stream_writer_t::swtrace_stream_writer_t(const swtrace_preamble_t& preamble) : preamble_(preamble)
{
    bytes_.push_back(static_cast<char>(preamble.version));
    bytes_.push_back(static_cast<char>(preamble.pointer_size));
    // Version 3 has no byte for the thread id size. The stored copy is set to 4 so that
    // wire_size() gives 't' four bytes, whatever size the caller's preamble held.
    if (preamble.version == 3) {
        preamble_.thread_id_size = 4;
    } else {
        bytes_.push_back(static_cast<char>(preamble.thread_id_size));
    }
}

swtrace_stream_writer_t& swtrace_stream_writer_t::directory(const std::vector<swtrace_entry_t>& entries)
{
    directory_count(static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) {
        entry(e);
    }
    return *this;
}

swtrace_stream_writer_t& swtrace_stream_writer_t::directory_count(std::uint32_t count)
{
    return u32(count);
}

swtrace_stream_writer_t& swtrace_stream_writer_t::entry(const swtrace_entry_t& entry)
{
    u32(entry.id);
    text(entry.name);
    text(entry.ui_name);
    text(entry.type_letters);
    text(entry.argument_names);

    // The layout comes from the texts' own bytes; a false declared length or a missing final 0
    // changes the stream but not what message() expects.
    declared_t declared{entry.id, entry.name.bytes, {}};
    const std::vector<std::string> names = split_names(entry.argument_names.bytes);
    std::size_t next_name = 0;
    for (const char letter : entry.type_letters.bytes) {
        // '@' and 't' get fixed names and use none from the list: letters "@tpI" with names "a, b"
        // give timestamp, thread_id, a and b. A letter left without a name gets an empty one.
        if (letter == '@') {
            declared.arguments.push_back({"timestamp", letter});
        } else if (letter == 't') {
            declared.arguments.push_back({"thread_id", letter});
        } else {
            declared.arguments.push_back({next_name < names.size() ? names[next_name] : std::string{}, letter});
            ++next_name;
        }
    }
    declared_.push_back(std::move(declared));
    return *this;
}

swtrace_stream_writer_t& swtrace_stream_writer_t::message(std::string_view name, const std::vector<swtrace_field_t>& fields)
{
    // Where two entries share a name, the first one written is used.
    const auto declared = std::find_if(declared_.begin(), declared_.end(), [&](const declared_t& d) { return d.name == name; });
    if (declared == declared_.end()) {
        throw std::invalid_argument("swtrace writer: no message declared as " + std::string(name));
    }
    // The id goes out before the values are looked up, so an exception further down leaves the
    // start of a message in bytes_.
    u32(declared->id);
    for (const argument_t& argument : declared->arguments) {
        // Values are matched by name, so the caller may give them in another order; a field that
        // the entry does not declare is ignored.
        const auto field = std::find_if(fields.begin(), fields.end(), [&](const swtrace_field_t& f) { return f.first == argument.name; });
        if (field == fields.end()) {
            throw std::invalid_argument("swtrace writer: no value for " + argument.name + " of " + std::string(name));
        }
        value(argument, field->second);
    }
    return *this;
}

swtrace_stream_writer_t& swtrace_stream_writer_t::u32(std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes_.push_back(static_cast<char>(value >> (8 * i)));
    }
    return *this;
}

swtrace_stream_writer_t& swtrace_stream_writer_t::raw(std::string_view bytes)
{
    bytes_.append(bytes);
    return *this;
}

std::string swtrace_stream_writer_t::take()
{
    std::string taken = std::move(bytes_);
    // A moved-from string has unspecified contents, so it is cleared explicitly. What is written
    // next starts without a preamble.
    bytes_.clear();
    return taken;
}

void swtrace_stream_writer_t::text(const swtrace_text_t& text)
{
    const std::size_t length = text.bytes.size() + (text.terminated ? 1 : 0);
    // The length counts the final 0 if there is one: "abc" gives 4, or 3 when unterminated.
    u32(text.declared_length.value_or(static_cast<std::uint32_t>(length)));
    bytes_.append(text.bytes);
    if (text.terminated) {
        bytes_.push_back('\0');
    }
}

unsigned swtrace_stream_writer_t::wire_size(char letter) const
{
    switch (letter) {
    case '@':
    case 'L':
    case 'l':
    case 'F':
        return 8;
    case 'I':
    case 'i':
        return 4;
    case 'p':
        // A pointer size other than 4 is written as eight bytes, even if the preamble declares
        // something else.
        return preamble_.pointer_size == 4 ? 4 : 8;
    case 't':
        return preamble_.thread_id_size == 4 ? 4 : 8;
    case 's':
        // Size 0 tells value() that this is a text, which carries its own length.
        return 0;
    default:
        throw std::invalid_argument(std::string("swtrace writer: no wire form for the type letter ") + letter);
    }
}

void swtrace_stream_writer_t::value(const argument_t& argument, const swtrace_value_t& value)
{
    const unsigned size = wire_size(argument.letter);
    if (size == 0) {
        if (value.kind() != swtrace_value_t::kind_t::text) {
            throw std::invalid_argument("swtrace writer: " + argument.name + " takes a text");
        }
        text(value.text());
        return;
    }
    std::uint64_t bits = 0;
    switch (value.kind()) {
    case swtrace_value_t::kind_t::integer:
        // An integer given for an 'F' argument is converted to a double first, so 1 becomes the
        // bits 0x3FF0000000000000 and not the bits of the integer 1.
        bits = argument.letter == 'F' ? std::bit_cast<std::uint64_t>(static_cast<double>(value.integer())) : value.integer();
        break;
    case swtrace_value_t::kind_t::floating:
        if (argument.letter != 'F') {
            throw std::invalid_argument("swtrace writer: " + argument.name + " takes an integer");
        }
        bits = std::bit_cast<std::uint64_t>(value.floating());
        break;
    case swtrace_value_t::kind_t::text:
        throw std::invalid_argument("swtrace writer: " + argument.name + " takes a number");
    }
    // A four-byte argument takes the low 32 bits of the value; the upper half is dropped without
    // an error.
    for (unsigned i = 0; i < size; ++i) {
        bytes_.push_back(static_cast<char>(bits >> (8 * i)));
    }
}

}
