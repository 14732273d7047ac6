/*
 * Turns decoding error numbers into std::error_code values and exceptions with readable texts. A
 * codec_error_t is cast to int and paired with the one category object kept here;
 * std::system_error then asks that category for the message, which is looked up by number in a
 * table. A context given as a std::string first goes through exception_context_text, so that a NUL
 * in it cannot cut what() short.
 */
#include "core/codec_error.hpp"

#include <array>
#include <string>
#include <string_view>

namespace corvane {
namespace {

// The position in this table is the error number: 2 gives "Input too short" and 32 the last text.
// Adding, removing or moving an entry needs the matching change in codec_error_t, or codes show a
// neighbour's text.
constexpr std::array<std::string_view, 33> texts = {
    "Could not write metadata file to db",
    "Incomplete SPE record was received",
    "Input too short",
    "An invalid value was received for an activity counter",
    "Invalid Nevrix timeline data was received",
    "Invalid canary string received in summary message",
    "Invalid captured.xml contents",
    "Invalid counter xml element",
    "Invalid counters.xml contents",
    "Invalid db metadata file",
    "Invalid events.xml contents",
    "Invalid executable path",
    "Invalid capture frame id received",
    "Invalid regex was specified for ftrace counter",
    "Invalid data was received for Vosk WUNEX protocol",
    "Invalid byte sequence in packed-int field",
    "Invalid perf_event_attr",
    "Invalid count received for perf legacy keys record",
    "Missing perf_event_attr for perf legacy keys record",
    "An invalid Perfetto Trace message was received",
    "Invalid read_format value, unable to decode read format record",
    "Invalid record tag in tagged union field",
    "Invalid session.xml contents",
    "Invalid SPE byte sequence was received",
    "Invalid SPE target description xml",
    "Invalid tracepoint format",
    "Invalid version number",
    "No summary information frame was received",
    "No tracepoint header_event / header_page received",
    "Invalid perf data record - no attrib found for id",
    "Invalid perf data record - no record id found",
    "Reserved SPE value was receeived",
    "Invalid brakkan header data",
};

class codec_error_category_t final : public std::error_category {
public:
    const char* name() const noexcept override { return "zqcformat::codec_error"; }

    std::string message(int code) const override
    {
        // An error code can carry any int with this category, so numbers such as -1 or 33 get the
        // fallback text instead of reading outside the table.
        if (code < 0 || static_cast<std::size_t>(code) >= texts.size()) {
            return "Unknown condition code";
        }
        return std::string(texts[static_cast<std::size_t>(code)]);
    }

    std::error_condition default_error_condition(int code) const noexcept override
    {
        return {code, *this};
    }
};

// Error categories compare by address, so codec_error_category() and make_error_code() must both
// hand out this same object for their codes to compare equal.
const codec_error_category_t instance;

}

const std::error_category& codec_error_category() noexcept
{
    return instance;
}

std::error_code make_error_code(codec_error_t code) noexcept
{
    return {static_cast<int>(code), instance};
}

codec_exception_t::codec_exception_t(codec_error_t code)
    : std::system_error(make_error_code(code))
{
}

// std::system_error composes "context: text" itself, an empty context included.
codec_exception_t::codec_exception_t(codec_error_t code, const char* context)
    : std::system_error(make_error_code(code), context)
{
}

codec_exception_t::codec_exception_t(codec_error_t code, const std::string& context)
    : std::system_error(make_error_code(code), exception_context_text(context))
{
}

std::string exception_context_text(std::string_view context)
{
    std::string text;
    // Only a lower bound: a NUL grows from one byte to four characters, so three bytes with one
    // NUL among them give six characters.
    text.reserve(context.size());
    for (const char byte : context) {
        if (byte == '\0') {
            // As the log sink writes every other control byte: what() is read as
            // a C text, which a NUL would end.
            text += "\\x00";
        }
        else {
            text += byte;
        }
    }
    return text;
}

}
