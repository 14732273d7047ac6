#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qelt::pipe {

/// One message format that a directory packet declares.
struct SwTraceMessage {
    std::uint32_t m_Id = 0;
    std::string m_Name;
    std::string m_UiName;
    /// One type code per argument.
    std::vector<char> m_ArgTypes;
    std::vector<std::string> m_ArgNames;
};

/// Reads the declaration that starts at offset `offset` of a directory packet's payload and moves
/// `offset` past it. A string length that the payload cannot hold, or a declaration that runs past
/// the end of the payload, throws ProfilingException and leaves `offset` unchanged.
SwTraceMessage ReadSwTraceMessage(std::span<const std::byte> payload, std::size_t& offset);

}
