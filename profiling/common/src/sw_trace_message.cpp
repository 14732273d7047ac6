/*
 * Reads one message declaration from a directory payload: an id, then four length-prefixed strings
 * for name, UI name, argument types and argument names. Types become one character per argument,
 * names are split at commas. Any field that does not fit throws.
 */
#include "qelt/pipe/sw_trace_message.hpp"

#include "packet_reader.hpp"
#include "qelt/pipe/profiling_exception.hpp"

namespace qelt::pipe {

namespace {

const char* const runs_past_end = "Error swTraceMessage runs past the end of the packet";

/// A string's length word counts the text and its NUL; the text is padded to a multiple of 4.
/// The length is checked against the whole payload before anything is read, so that a hostile
/// length never sizes a read or an allocation.
std::string ReadString(PacketReader& reader, std::span<const std::byte> payload, const char* invalidSize, const Location& location)
{
    const auto length = reader.ReadUint32();
    if (!length) {
        throw ProfilingException(runs_past_end, location);
    }
    // Length 0 wraps to 0xFFFFFFFF here, so it is refused by the same test as an oversized length.
    if (static_cast<std::uint32_t>(*length - 1) >= payload.size()) {
        throw ProfilingException(invalidSize, location);
    }
    // Length 5, four characters and the NUL, gives 8.
    const std::uint64_t padded = (std::uint64_t{*length} + 3) / 4 * 4;
    if (reader.GetRemaining() < padded) {
        throw ProfilingException(runs_past_end, location);
    }
    std::string text = *reader.ReadText(*length - 1);
    reader.Skip(padded - (*length - 1));
    return text;
}

std::vector<std::string> SplitNames(const std::string& names)
{
    std::vector<std::string> list;
    if (names.empty()) {
        return list;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = names.find(',', start);
        // For the last name the count is cut to what is left of the string. Empty names are kept:
        // "a,,b" gives "a", "" and "b".
        list.push_back(names.substr(start, comma - start));
        if (comma == std::string::npos) {
            return list;
        }
        start = comma + 1;
    }
}

}

SwTraceMessage ReadSwTraceMessage(std::span<const std::byte> payload, std::size_t& offset)
{
    // The caller's offset must not lie past the payload's end, because the remaining size is an
    // unsigned difference.
    PacketReader reader(payload, offset);
    SwTraceMessage message;
    const auto id = reader.ReadUint32();
    if (!id) {
        throw ProfilingException(runs_past_end, QELT_PIPE_LOCATION());
    }
    message.m_Id = *id;
    message.m_Name = ReadString(reader, payload, "Error swTraceDeclNameLength is an invalid size", QELT_PIPE_LOCATION());
    message.m_UiName = ReadString(reader, payload, "Error swTraceUINameLength is an invalid size", QELT_PIPE_LOCATION());
    const std::string types = ReadString(reader, payload, "Error swTraceArgTypesLength is an invalid size", QELT_PIPE_LOCATION());
    message.m_ArgTypes.assign(types.begin(), types.end());
    message.m_ArgNames = SplitNames(ReadString(reader, payload, "Error swTraceArgNamesLength is an invalid size", QELT_PIPE_LOCATION()));
    // Written back only after all fields were read, so a throw leaves the caller's offset at the
    // start of this declaration.
    offset = reader.GetOffset();
    return message;
}

}
