/*
 * Composes the whole exception text once, in the constructor: message, function, then file and
 * line in brackets.
 */
#include "qelt/pipe/profiling_exception.hpp"

namespace qelt::pipe {

ProfilingException::ProfilingException(const std::string& message, const Location& location)
    : m_Message(message + " at function " + location.m_Function + " [" + location.m_File + ":" + std::to_string(location.m_Line) + "]")
{
}

}
